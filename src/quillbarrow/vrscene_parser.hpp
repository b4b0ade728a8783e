#pragma once
// The scene file scanner: picks the asset files and folders, the frame
// range, the image size and the output path out of a V-Ray scene by trying
// seven start-of-line patterns on each line.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>

#include "quillbarrow/json_text.hpp"

namespace quillbarrow {

// Scans one scene file. Holds only the file's path and the read-block size;
// every scan reads the file afresh.
class VRaySceneParser {
 public:
  // The seven patterns, in PCRE2 syntax, matched anchored at the start of a
  // line with Unicode white space; the named group val holds the value.
  static constexpr const char* file_path_regex = R"(\s+file\=["\']?(?P<val>[^"\']+)["\']?)";
  static constexpr const char* shader_file_path_regex =
      R"(\s+shader_file\=["\']?(?P<val>[^"\']+)["\']?)";
  static constexpr const char* img_file_regex = R"(\s+img_file\=["\']?(?P<val>[^"\']+)["\']?)";
  static constexpr const char* anim_start_regex = R"(\s+anim_start\=(?P<val>[0-9]+))";
  static constexpr const char* anim_end_regex = R"(\s+anim_end\=(?P<val>[0-9]+))";
  static constexpr const char* img_width_regex = R"(\s+img_width\=(?P<val>[0-9]+))";
  static constexpr const char* img_height_regex = R"(\s+img_height\=(?P<val>[0-9]+))";

  // Bytes read from the file at a time by `parse`.
  static constexpr std::size_t DEFAULT_BLOCK_SIZE = std::size_t{1} << 20;

  // Told after each block read: bytes read so far and the file's size.
  using ProgressCallback = std::function<void(std::uint64_t bytes_done, std::uint64_t bytes_total)>;

  // Stores the scene's path; nothing is read yet. `block_size` (at least 1)
  // is how many bytes `parse` reads at a time.
  explicit VRaySceneParser(std::filesystem::path file_path,
                           std::size_t block_size = DEFAULT_BLOCK_SIZE);

  // The scene's path as given to the constructor.
  const std::filesystem::path& file_path() const noexcept { return file_path_; }

  // Scans the scene and returns the scan result: an object with the keys
  // "asset_files", "asset_folders", "frame_start", "frame_end", "frames",
  // "output_width", "output_height", "output_file", "output_folder" in this
  // order. Memory stays bounded by the block size plus the longest line that
  // could match a pattern. Throws FileError naming the file when it cannot be
  // opened or read, is not valid UTF-8 (with the byte offset), or holds a
  // frame or size number too large for a 64-bit integer (with the line).
  Json parse(const ProgressCallback& progress = {}) const;

  // The same scan done plainly: the whole file read into memory, split into
  // lines, every pattern tried on every line. Gives the same result and the
  // same failures as `parse`; it exists to check `parse` against.
  Json parse_reference() const;

 private:
  std::filesystem::path file_path_;
  std::size_t block_size_;
};

}  // namespace quillbarrow
