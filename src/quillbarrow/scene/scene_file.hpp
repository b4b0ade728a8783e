#pragma once
// A scene file open for reading, read by offset into buffers the scan owns.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <utility>

namespace quillbarrow {

// An open file, closed when dropped. Its size is taken when it is opened:
// the scan reads that many bytes and no more.
class SceneFile {
 public:
  SceneFile() = default;
  SceneFile(const SceneFile&) = delete;
  SceneFile& operator=(const SceneFile&) = delete;
  ~SceneFile();

  // Opens `path` for reading without blocking on a FIFO. Returns 0, or the
  // errno value of the failure: EISDIR for a folder, EINVAL for anything
  // else that is not a regular file.
  int open(const std::filesystem::path& path);

  // Reads up to `size` bytes at `offset` into `buffer`, never past the
  // size the file had when opened. Returns how many: 0 only at that end.
  // -1 with errno set on a failure; ENODATA when the file ends before that
  // size (another program shortened it).
  ssize_t read_at(char* buffer, std::size_t size, std::uint64_t offset) const;

  std::pair<dev_t, ino_t> identity() const { return {device_, inode_}; }
  std::uint64_t size() const { return size_; }
  // The modification time in seconds since the epoch.
  double modified() const { return modified_; }

 private:
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  std::uint64_t size_ = 0;
  double modified_ = 0;
};

}  // namespace quillbarrow
