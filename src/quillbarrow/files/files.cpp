// Whole-file writes go through a temporary file in the target's folder,
// named ".qb-" and random characters: the name begins with "." so that no
// upload listing takes it, and it is created with O_CREAT | O_EXCL |
// O_NOFOLLOW, so nothing that appeared under that name is ever written
// through. Only a finished file is moved to the final name: rename() for a
// replacement, link() where the name must not exist (link() fails when it
// does, so two runs cannot both believe they created the file).
//
// SIGINT, SIGTERM and SIGHUP are held back from the temporary file's
// creation until it is renamed or removed, so a run ended by one of them
// leaves no temporary file behind; one that still remains (the process was
// killed outright, or the machine stopped) is removed by a later run's
// remove_stale_temporary_file.

#include "quillbarrow/files/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <random>
#include <system_error>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/signals_held_posix.hpp"

namespace quillbarrow {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view TEMP_PREFIX = ".qb-";
constexpr std::string_view TEMP_LETTERS = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t TEMP_NAME_LETTERS = 12;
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

// Writes all of `content` to `fd`, going on after interruptions; 0, or the
// errno value of the write that failed.
int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return errno;
    content.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

// Creates `path` exclusively (links not followed) and writes `content` to
// it, checking every write and the close; on a failure after the creation
// removes it again and throws. False, with nothing created, when the name
// was taken.
bool create_whole_file(const fs::path& path, std::string_view content,
                       const std::string& failure) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0 && errno == EEXIST) return false;
  if (fd < 0) fail(failure, errno);
  Descriptor file(fd);
  int error = write_all(file.get(), content);
  if (error == 0 && !file.close()) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());
    fail(failure, error);
  }
  return true;
}

// Whether `name` has the form of the temporary files' names: TEMP_PREFIX
// and TEMP_NAME_LETTERS of TEMP_LETTERS.
bool is_temporary_name(std::string_view name) {
  if (name.size() != TEMP_PREFIX.size() + TEMP_NAME_LETTERS || !name.starts_with(TEMP_PREFIX))
    return false;
  name.remove_prefix(TEMP_PREFIX.size());
  return name.find_first_not_of(TEMP_LETTERS) == std::string_view::npos;
}

// A temporary file name in `folder`.
fs::path temporary_name(const fs::path& folder, std::random_device& random) {
  std::string name(TEMP_PREFIX);
  for (std::size_t i = 0; i < TEMP_NAME_LETTERS; ++i)
    name += TEMP_LETTERS[random() % TEMP_LETTERS.size()];
  return folder / name;
}

// The finished temporary file of one write: removed when the object goes
// away unless it was handed on with release(). Create it only while the
// termination signals are held, so that no signal ends the process between
// its creation and its rename or removal.
class TemporaryFile {
 public:
  TemporaryFile(const fs::path& target, std::string_view content, const std::string& failure) {
    fs::path folder = target.parent_path();
    std::random_device random;
    for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
      fs::path path = temporary_name(folder, random);
      if (create_whole_file(path, content, failure)) {
        path_ = std::move(path);
        return;
      }
    }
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

}  // namespace

std::string errno_text(int error) { return std::generic_category().message(error); }

void write_file_replacing(const fs::path& path, std::string_view content,
                          const std::string& failure) {
  const TerminationSignalsHeld held;
  TemporaryFile temporary(path, content, failure);
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) fail(failure, errno);
  temporary.release();
}

bool would_write_if_absent(const fs::path& path) { return counts_as_absent(path); }

bool write_file_if_absent(const fs::path& path, std::string_view content,
                          const std::string& failure) {
  if (!counts_as_absent(path)) return false;
  const TerminationSignalsHeld held;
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
    return create_whole_file(path, content, failure);
  fail(failure, error);
}

int probe_temporary_file(const fs::path& folder) {
  const TerminationSignalsHeld held;
  std::random_device random;
  for (int attempt = 0; attempt < TEMP_NAME_ATTEMPTS; ++attempt) {
    const fs::path path = temporary_name(folder, random);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return errno;
    Descriptor file(fd);
    const int error = file.close() ? 0 : errno;
    ::unlink(path.c_str());
    return error;
  }
  return EEXIST;
}

bool remove_stale_temporary_file(const fs::path& entry, fs::file_time_type::duration age) {
  if (!is_temporary_name(entry.filename().string())) return false;
  std::error_code error;
  const fs::file_status status = fs::symlink_status(entry, error);
  if (error || !fs::is_regular_file(status)) return false;
  const auto written = fs::last_write_time(entry, error);
  if (error || fs::file_time_type::clock::now() - written < age) return false;
  return fs::remove(entry, error) && !error;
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
