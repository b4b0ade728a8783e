#pragma once
// What stands at a path on disk, told apart finely enough to say so in a
// message ("is a FIFO", "does not exist"), and whether the tool could
// create a file in a folder.

#include <filesystem>

namespace quillbarrow {

enum class DiskEntryKind {
  ABSENT,         // nothing there (a link to nothing counts, see dangling_link)
  UNREACHABLE,    // it cannot be looked at (error says why)
  REGULAR_FILE,
  FOLDER,
  FIFO,
  SOCKET,
  DEVICE,         // a character or block device
  OTHER,
};

struct DiskEntry {
  DiskEntryKind kind = DiskEntryKind::ABSENT;
  int error = 0;               // the errno value of an UNREACHABLE entry
  bool dangling_link = false;  // ABSENT: a link is there, its target is not
};

// What `path` is, links followed. Never throws.
DiskEntry look_at(const std::filesystem::path& path);

// The errno value that keeps a file from being created in `folder` (0 when
// one can be): the folder is checked for write and search permission and,
// when `create_probe` is set, a temporary file is created there the way the
// whole-file writes create theirs and removed at once. Never throws.
int folder_write_error(const std::filesystem::path& folder, bool create_probe);

}  // namespace quillbarrow
