// Whole-file writes go through a temporary file in the target's folder,
// named ".qb-" and random characters: the name begins with "." so that no
// upload listing takes it, and it is created with O_CREAT | O_EXCL |
// O_NOFOLLOW, so nothing that appeared under that name is ever written
// through. Only a finished file is moved to the final name: rename() for a
// replacement, link() where the name must not exist (link() fails when it
// does, so two runs cannot both believe they created the file).

#include "quillbarrow/files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <system_error>

#include "quillbarrow/errors.hpp"

namespace quillbarrow {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view TEMP_PREFIX = ".qb-";
constexpr int TEMP_NAME_ATTEMPTS = 100;

[[noreturn]] void fail(const std::string& failure, int error) {
  throw FileError(failure + ": " + errno_text(error));
}

// An open descriptor, closed when the object goes away unless close() was
// called (whose result counts).
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes the descriptor; errno is set when it returns false.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// The finished temporary file of one write: removed when the object goes
// away unless it was handed on with release().
class TemporaryFile {
 public:
  TemporaryFile(const fs::path& target, std::string_view content, const std::string& failure) {
    fs::path folder = target.parent_path();
    std::random_device random;
    const std::string_view letters = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
      std::string name(TEMP_PREFIX);
      for (int i = 0; i < 12; ++i) name += letters[random() % letters.size()];
      path_ = folder / name;
      int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        path_.clear();
        fail(failure, errno);
      }
      Descriptor file(fd);
      write_all(file, content, failure);
      if (!file.close()) fail(failure, errno);
      return;
    }
    path_.clear();
    fail(failure, EEXIST);
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const fs::path& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  void write_all(Descriptor& file, std::string_view content, const std::string& failure) {
    while (!content.empty()) {
      ssize_t written = ::write(file.get(), content.data(), content.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) {
        int error = errno;
        ::unlink(path_.c_str());
        path_.clear();
        fail(failure, error);
      }
      content.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  fs::path path_;
};

// True when `path` is absent, or names an empty regular file (not a link).
// A name that cannot be looked at counts as absent: creating it then fails
// with the reason.
bool counts_as_absent(const fs::path& path) {
  struct stat status{};
  if (::lstat(path.c_str(), &status) != 0) return true;
  return S_ISREG(status.st_mode) && status.st_size == 0;
}

// Where the file system has no hard links: create the name exclusively,
// write it, and remove it again on any failure.
bool write_exclusively(const fs::path& path, std::string_view content,
                       const std::string& failure) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) fail(failure, errno);
  Descriptor file(fd);
  while (!content.empty()) {
    ssize_t written = ::write(file.get(), content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) {
      int error = errno;
      ::unlink(path.c_str());
      fail(failure, error);
    }
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  if (!file.close()) {
    int error = errno;
    ::unlink(path.c_str());
    fail(failure, error);
  }
  return true;
}

}  // namespace

std::string errno_text(int error) { return std::generic_category().message(error); }

void write_file_replacing(const fs::path& path, std::string_view content,
                          const std::string& failure) {
  TemporaryFile temporary(path, content, failure);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) fail(failure, errno);
  temporary.release();
}

bool would_write_if_absent(const fs::path& path) { return counts_as_absent(path); }

bool write_file_if_absent(const fs::path& path, std::string_view content,
                          const std::string& failure) {
  if (!counts_as_absent(path)) return false;
  TemporaryFile temporary(path, content, failure);
  if (::link(temporary.path().c_str(), path.c_str()) == 0) return true;
  int error = errno;
  if (error == EEXIST) {
    // Only an empty regular file is replaced; what else appeared stays.
    if (!counts_as_absent(path)) return false;
    if (::rename(temporary.path().c_str(), path.c_str()) != 0) fail(failure, errno);
    temporary.release();
    return true;
  }
  // File systems without hard links refuse with one of these.
  if (error == EPERM || error == EOPNOTSUPP || error == ENOSYS)
    return write_exclusively(path, content, failure);
  fail(failure, error);
}

FileError file_access_error(std::string_view verb, std::string_view what, const fs::path& path,
                            int error) {
  return FileError("cannot " + std::string(verb) + " " + std::string(what) + " '" +
                   path.string() + "': " + errno_text(error));
}

void read_file_blocks(const fs::path& path, std::string_view what, std::size_t block_size,
                      const std::function<void(std::string_view)>& on_block) {
  auto failed = [&](std::string_view verb, int error) {
    throw file_access_error(verb, what, path, error);
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) failed("open", errno);
  Descriptor file(fd);
  struct stat status{};
  if (::fstat(file.get(), &status) != 0) failed("open", errno);
  if (S_ISDIR(status.st_mode)) failed("open", EISDIR);
  if (!S_ISREG(status.st_mode)) failed("open", EINVAL);
  int flags = ::fcntl(file.get(), F_GETFL);
  if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) failed("open", errno);

  auto buffer = std::make_unique<char[]>(block_size);
  while (true) {
    ssize_t got = ::read(file.get(), buffer.get(), block_size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed("read", errno);
    if (got == 0) return;
    on_block(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
  }
}

}  // namespace quillbarrow
