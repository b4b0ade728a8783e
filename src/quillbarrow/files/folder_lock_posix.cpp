/*
 * Takes an exclusive flock on a lock file named from the folder's device and inode, retrying every
 * RETRY_INTERVAL until the deadline passes. FolderLock owns the descriptor: a move hands it over
 * and leaves -1 behind, so exactly one object closes it, and that close releases the lock.
 */
#include "quillbarrow/files/folder_lock_posix.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <thread>
#include <utility>

#include "quillbarrow/errors.hpp"

namespace quillbarrow {

namespace {

namespace fs = std::filesystem;

// How often a held lock is tried again while waiting for it.
constexpr auto RETRY_INTERVAL = std::chrono::milliseconds(50);

// The lock file's name for the folder of these device and inode numbers.
fs::path lock_file_name(dev_t device, ino_t inode) {
  return "folder-" + std::to_string(device) + "-" + std::to_string(inode) + ".lock";
}

}  // namespace

std::optional<FolderLock> FolderLock::acquire(const fs::path& folder, const fs::path& lock_folder,
                                              std::chrono::milliseconds wait,
                                              const std::function<void()>& on_wait) {
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode)) return std::nullopt;
  std::error_code error;
  fs::create_directories(lock_folder, error);
  if (error) return std::nullopt;
  fs::permissions(lock_folder, fs::perms::owner_all, fs::perm_options::replace, error);
  const fs::path path = lock_folder / lock_file_name(status.st_dev, status.st_ino);
  // O_NOFOLLOW refuses a lock path that is a symbolic link; the 0600 mode applies only when the
  // file is created here.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  // Owning the descriptor before locking means each early return below closes it through the
  // destructor.
  FolderLock lock(fd);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  bool waited = false;
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A signal interrupted the call, so it retries at once without sleeping.
    if (errno == EINTR) continue;
    // Any error other than "held elsewhere" gives nothing, such as a file system without flock.
    if (errno != EWOULDBLOCK) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline)
      throw FolderBusyError("folder '" + folder.string() + "' is locked by another process");
    // on_wait runs only on the first contention. With a wait of 200 ms, the lock is tried about
    // four more times before the throw.
    if (!std::exchange(waited, true)) on_wait();
    std::this_thread::sleep_for(RETRY_INTERVAL);
  }
  return lock;
}

FolderLock& FolderLock::operator=(FolderLock&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace quillbarrow
