#pragma once
// An advisory lock on a folder, so that two runs of the tool do not write
// in the same folder at once. The lock file lives outside the locked folder
// (nothing is added to it) and is named from the folder's device and inode
// numbers, so every path that reaches the folder, through links included,
// finds the same lock. The lock is flock(2) on that file: it goes with the
// process that holds it, however the process ends. Lock files are left in
// place: removing one while another run may be about to lock it would let
// two runs hold "the" lock at once.

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

namespace quillbarrow {

class FolderLock {
 public:
  // Locks `folder` with a lock file in `lock_folder` (made, with its
  // missing parents, for this user only when absent). When another process
  // holds the lock, calls `on_wait` once and tries again until `wait` has
  // passed, then throws FolderBusyError naming `folder`. Returns nothing,
  // without a lock, when the folder cannot be locked here: it cannot be
  // looked at, the lock folder cannot be made or its file opened, or the
  // file system has no locks.
  static std::optional<FolderLock> acquire(const std::filesystem::path& folder,
                                           const std::filesystem::path& lock_folder,
                                           std::chrono::milliseconds wait,
                                           const std::function<void()>& on_wait);

  FolderLock(FolderLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FolderLock& operator=(FolderLock&& other) noexcept;
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  // Releases the lock.
  ~FolderLock();

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace quillbarrow
