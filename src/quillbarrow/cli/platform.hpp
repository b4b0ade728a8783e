#pragma once
// Facts the operating system reports: its name and release, a file's
// modification time, and the user's own folders. Kept apart so a Windows
// build can replace them.

#include <filesystem>
#include <optional>
#include <string>

namespace quillbarrow::cli {

// "{name}-{release}-{machine}", e.g. "Linux-6.1.0-18-amd64-x86_64".
std::string os_description();

// `seconds` in fixed-point notation with the fewest digits that read back
// to the same double, at least one digit after the point, and "." replaced
// by "-": 1700000000.25 gives "1700000000-25", 1700000000 "1700000000-0".
std::string file_last_updated_text(double seconds);

// The folder named by the environment variable `name` when it is set to an
// absolute path; a relative value has no meaning here and counts as unset.
std::optional<std::filesystem::path> folder_from_environment(const char* name);

// The user's home folder: $HOME, else the one the password database gives
// for this user; nothing when neither names an absolute path.
std::optional<std::filesystem::path> home_folder();

// Where the tool keeps its lock files: "quillbarrow-cli/locks" in
// $XDG_RUNTIME_DIR, else in the user's cache folder ($XDG_CACHE_HOME, else
// ~/.cache); nothing when there is no such folder. Does not touch the disk
// beyond the password database.
std::optional<std::filesystem::path> lock_files_folder();

}  // namespace quillbarrow::cli
