#pragma once
// Files for tests: a fresh temporary folder that is removed with everything
// in it, and whole files written and read as bytes.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <system_error>

namespace quillbarrow::test {

// Writes `content` as the whole file at `path`, as bytes.
inline void write_file(const std::filesystem::path& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A small file at `file` (one byte), its folders made first.
inline void touch(const std::filesystem::path& file) {
  std::filesystem::create_directories(file.parent_path());
  write_file(file, "x");
}

// The whole file at `path` as bytes; "" when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A fresh folder made with mkdtemp under the system's temp folder, removed
// with everything in it when the object goes away.
class TempDir {
 public:
  // Makes the folder; throws std::runtime_error when mkdtemp fails.
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qb-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `name` inside the folder.
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace quillbarrow::test
