/*
 * Classifies a path with stat, following links, and tells whether a new file can be made in a
 * folder, first through access() and then, when asked, through probe_temporary_file.
 */
#include "quillbarrow/files/disk_entry.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "quillbarrow/files/files.hpp"

namespace quillbarrow {

DiskEntry look_at(const std::filesystem::path& path) {
  struct stat status{};
  if (::stat(path.c_str(), &status) != 0) {
    const int error = errno;
    if (error != ENOENT) return {DiskEntryKind::UNREACHABLE, error};
    struct stat link{};
    // stat gives ENOENT both when nothing is there and when a link's target is missing; a
    // successful lstat means a link is there, so the entry is marked as a dangling link.
    return {DiskEntryKind::ABSENT, 0, ::lstat(path.c_str(), &link) == 0};
  }
  if (S_ISREG(status.st_mode)) return {DiskEntryKind::REGULAR_FILE};
  if (S_ISDIR(status.st_mode)) return {DiskEntryKind::FOLDER};
  if (S_ISFIFO(status.st_mode)) return {DiskEntryKind::FIFO};
  if (S_ISSOCK(status.st_mode)) return {DiskEntryKind::SOCKET};
  if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) return {DiskEntryKind::DEVICE};
  return {DiskEntryKind::OTHER};
}

int folder_write_error(const std::filesystem::path& folder, bool create_probe) {
  // The probe still matters after access succeeds, since it creates a file for real.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) return errno;
  if (!create_probe) return 0;
  return probe_temporary_file(folder);
}

}  // namespace quillbarrow
