#pragma once
// The tool's own file I/O: whole-file writes that never leave a partial file
// under the final name and never write through an existing name (a link, a
// FIFO, a file another run holds open), the removal of the temporary files
// of writes that were cut short, reading a file block by block
// without blocking on a FIFO, and the text of an errno value.

#include <cstddef>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "quillbarrow/errors.hpp"

namespace quillbarrow {

// The text of an errno value ("No such file or directory").
std::string errno_text(int error);

// Writes `content` to a new hidden file beside `path` (opened exclusively,
// links not followed), checks every write and the close, then renames it to
// `path`, replacing whatever entry has that name (the entry itself, never
// what a link points to). On any failure the temporary file is removed and
// FileError is thrown with `failure`, ": " and the reason. SIGINT, SIGTERM
// and SIGHUP are held back while the temporary file exists.
void write_file_replacing(const std::filesystem::path& path, std::string_view content,
                          const std::string& failure);

// Writes `content` to `path` when nothing has that name yet, or when an
// empty regular file has it (a write that failed midway); every other entry
// (a file with content, a folder, a link, even a dangling one, a FIFO) is
// left untouched. The file appears under `path` with its whole content or
// not at all. Returns true when it was written. Throws FileError as
// write_file_replacing does.
bool write_file_if_absent(const std::filesystem::path& path, std::string_view content,
                          const std::string& failure);

// Whether write_file_if_absent would write at `path` now: nothing has that
// name, or an empty regular file has it.
bool would_write_if_absent(const std::filesystem::path& path);

// Creates an empty temporary file in `folder` as the whole-file writes
// create theirs (signals held meanwhile) and removes it at once; returns 0,
// or the errno value that kept it from being created or closed.
int probe_temporary_file(const std::filesystem::path& folder);

// How old a temporary file must be before it counts as left behind: a write
// takes seconds, so nothing that old is still being written.
inline constexpr std::chrono::hours STALE_TEMPORARY_AGE{24};

// Removes `entry` when it is a temporary file that a whole-file write left
// behind (a run that was killed while writing) and that was last written at
// least `age` ago: a regular file whose name has the form of the temporary
// files' names, never a link. True when it was removed; anything it cannot
// read or remove stays, and nothing throws.
bool remove_stale_temporary_file(const std::filesystem::path& entry,
                                 std::filesystem::file_time_type::duration age);

// FileError "cannot {verb} {what} '{path}': reason" for the errno value
// `error`.
FileError file_access_error(std::string_view verb, std::string_view what,
                            const std::filesystem::path& path, int error);

// Reads the regular file `path` in blocks of at most `block_size` bytes,
// handing each to `on_block`; the last call may be shorter and an empty file
// gives none. Opening never blocks: an entry that is no regular file fails.
// Throws FileError "cannot open {what} '{path}': reason" or "cannot read
// {what} '{path}': reason".
void read_file_blocks(const std::filesystem::path& path, std::string_view what,
                      std::size_t block_size,
                      const std::function<void(std::string_view)>& on_block);

}  // namespace quillbarrow
