#include "quillbarrow/files/file_hash.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>
#if defined(__x86_64__)
// The library's x86 build picks the widest vector unit (SSE2, AVX2,
// AVX-512) when it runs; the plain update is SSE2 only, at about two thirds
// of the speed on a file read from the page cache.
#include <xxh_x86dispatch.h>
#endif

#include <cerrno>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/files/files.hpp"

namespace quillbarrow {

namespace {

constexpr std::string_view HASHED_FILE = "file";

void hash_block(XXH3_state_t* state, const char* data, std::size_t size) {
#if defined(__x86_64__)
  XXH3_128bits_update_dispatch(state, data, size);
#else
  XXH3_128bits_update(state, data, size);
#endif
}

// Closes its descriptor when it goes away.
class ReadDescriptor {
 public:
  explicit ReadDescriptor(int fd) : fd_(fd) {}
  ReadDescriptor(const ReadDescriptor&) = delete;
  ReadDescriptor& operator=(const ReadDescriptor&) = delete;
  ~ReadDescriptor() { ::close(fd_); }
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

struct FileHasher::State {
  std::unique_ptr<char[]> buffer = std::make_unique<char[]>(BLOCK_SIZE);
  std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> xxh3{XXH3_createState(),
                                                                &XXH3_freeState};
};

FileHasher::FileHasher() : state_(std::make_unique<State>()) {
  if (!state_->xxh3) throw std::bad_alloc();
}

FileHasher::~FileHasher() = default;

std::string FileHasher::hash(const std::filesystem::path& path) {
  auto failed = [&](std::string_view verb, int error) {
    throw file_access_error(verb, HASHED_FILE, path, error);
  };
  // O_NONBLOCK: opening a FIFO must not wait for a writer.
  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) failed("open", errno);
  ReadDescriptor file(fd);
  struct stat status{};
  if (::fstat(file.get(), &status) != 0) failed("open", errno);
  if (S_ISDIR(status.st_mode)) failed("open", EISDIR);
  if (!S_ISREG(status.st_mode)) failed("open", EINVAL);
  // The file is read once from start to end: the kernel may read ahead.
  ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  XXH3_128bits_reset(state_->xxh3.get());
  while (true) {
    ssize_t got = ::read(file.get(), state_->buffer.get(), BLOCK_SIZE);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failed("read", errno);
    if (got == 0) break;
    hash_block(state_->xxh3.get(), state_->buffer.get(), static_cast<std::size_t>(got));
  }
  XXH128_canonical_t canonical;
  XXH128_canonicalFromHash(&canonical, XXH3_128bits_digest(state_->xxh3.get()));
  static constexpr char HEX[] = "0123456789abcdef";
  std::string text;
  text.reserve(2 * sizeof canonical.digest);
  for (unsigned char byte : canonical.digest) {
    text += HEX[byte >> 4];
    text += HEX[byte & 0xf];
  }
  return text;
}

}  // namespace quillbarrow
