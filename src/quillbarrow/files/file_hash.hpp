#pragma once
// The XXH3 128-bit hash of a file's content, as receipts record it: the file
// is read once, in blocks, through one buffer that a hasher keeps from file
// to file.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

namespace quillbarrow {

class FileHasher {
 public:
  // The size of the hasher's one read buffer: large enough that each read
  // call costs little beside the hashing, small enough to stay in the cache.
  static constexpr std::size_t BLOCK_SIZE = std::size_t{1} << 18;

  FileHasher();
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // The XXH3-128 hash of the regular file at `path`, as 32 lower-case hex
  // digits in the canonical (big-endian) order. Opening never blocks: an
  // entry that is no regular file fails. Throws FileError "cannot open file
  // '{path}': reason" or "cannot read file '{path}': reason".
  std::string hash(const std::filesystem::path& path);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillbarrow
