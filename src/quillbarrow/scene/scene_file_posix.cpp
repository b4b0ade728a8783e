/*
 * Wraps a POSIX descriptor: open accepts only a regular file and records its identity, size and
 * modification time, and read_at reads by offset with pread, clipped to the size recorded at open,
 * so the scan never reads bytes that were added later.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "quillbarrow/scene/scene_file.hpp"

namespace quillbarrow {

SceneFile::~SceneFile() {
  if (fd_ >= 0) ::close(fd_);
}

int SceneFile::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
  // below then rejects the FIFO with EINVAL.
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd_ < 0) return errno;
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return errno;
  if (S_ISDIR(info.st_mode)) return EISDIR;
  if (!S_ISREG(info.st_mode)) return EINVAL;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  size_ = static_cast<std::uint64_t>(info.st_size);
  modified_ = static_cast<double>(info.st_mtim.tv_sec) +
              static_cast<double>(info.st_mtim.tv_nsec) * 1e-9;
  // Read once, front to back.
  ::posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
  return 0;
}

ssize_t SceneFile::read_at(char* buffer, std::size_t size, std::uint64_t offset) const {
  if (offset >= size_) return 0;
  size = static_cast<std::size_t>(std::min<std::uint64_t>(size, size_ - offset));
  for (;;) {
    const ssize_t count = ::pread(fd_, buffer, size, static_cast<off_t>(offset));
    if (count > 0) return count;
    // If pread returns 0 before the recorded size, the file has become shorter, so this is
    // reported as an ENODATA failure and not as the end.
    if (count == 0) {
      errno = ENODATA;
      return -1;
    }
    if (errno != EINTR) return -1;
  }
}

}  // namespace quillbarrow
