#pragma once
// The scene file scanner: picks the asset files and folders, the frame
// range, the image size and the output path out of a V-Ray scene by trying
// seven start-of-line patterns on each line, following the scene's
// `#include "..."` lines into the files they name.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow {

// The scene file itself cannot be opened or read, or is not UTF-8 text.
// `what()` words it for the scene file; the fields let a caller word it for
// its own purpose.
class SceneTextError : public FileError {
 public:
  enum class Kind { OPEN, READ, NOT_UTF8 };
  // `error` is the errno value for OPEN and READ, `offset` the byte offset
  // of the first invalid sequence for NOT_UTF8.
  SceneTextError(Kind kind, const std::filesystem::path& path, int error, std::uint64_t offset);

  Kind kind() const noexcept { return kind_; }
  const std::filesystem::path& path() const noexcept { return path_; }
  int error() const noexcept { return error_; }
  std::uint64_t offset() const noexcept { return offset_; }

 private:
  Kind kind_;
  std::filesystem::path path_;
  int error_;
  std::uint64_t offset_;
};

// A file named by an `#include` line, as met by a scan.
struct IncludedFile {
  // The name from the line, taken against the including file's folder
  // unless absolute, lexically normal.
  std::filesystem::path path;
  // False when the file could not be opened or read.
  bool found = false;
  // Why a file that is there could not be opened or read (an errno value:
  // EACCES, EIO, ELOOP...); 0 when it was read, or when nothing (or no
  // regular file) is at its path.
  int error = 0;

  bool operator==(const IncludedFile&) const = default;
};

// What one scan of a scene found.
class SceneScan {
 public:
  // The scan result. Throws FileError naming the file and its line when a
  // frame or size number was too large for a 64-bit integer or a value
  // longer than VRaySceneParser::MAX_VALUE_BYTES, or the file and the byte
  // offset when an included file is not valid UTF-8.
  const Json& result() const;

  // Every file named by an `#include` line that the scan followed, each
  // once, in the order first met (found or not).
  const std::vector<IncludedFile>& included_files() const noexcept { return included_files_; }

  // The included file in which `asset` (a text of "asset_files") was first
  // met, or null when the scene file itself named it first.
  const std::filesystem::path* asset_source(const std::string& asset) const {
    auto found = asset_sources_.find(asset);
    return found == asset_sources_.end() ? nullptr : &sources_[found->second];
  }

  // The latest modification time among the scene and the included files
  // found, in seconds since the epoch (seconds + nanoseconds * 1e-9).
  double last_modified() const noexcept { return last_modified_; }

 private:
  friend class VRaySceneParser;
  Json result_;
  std::optional<std::string> failure_;
  std::vector<IncludedFile> included_files_;
  // Each asset first met in an included file, with that file's place in
  // sources_ (a file can be there more than once).
  std::unordered_map<std::string, std::size_t> asset_sources_;
  std::vector<std::filesystem::path> sources_;
  double last_modified_ = 0;
};

// Scans one scene file and the files it includes. Holds only the file's
// path and the read-block size; every scan reads the files afresh.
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

  // Bytes read from a file at a time by `scan`.
  static constexpr std::size_t DEFAULT_BLOCK_SIZE = std::size_t{1} << 18;

  // The longest value (the named group val) that a scene may hold.
  static constexpr std::size_t MAX_VALUE_BYTES = 4096;

  // Told after each block of the scene file itself: bytes of it read so far
  // and its size.
  using ProgressCallback = std::function<void(std::uint64_t bytes_done, std::uint64_t bytes_total)>;

  // Scene files of at least this many bytes are scanned in two parts at
  // once, on two threads.
  static constexpr std::uint64_t DEFAULT_SPLIT_MIN_BYTES = std::uint64_t{64} << 20;

  // Stores the scene's path; nothing is read yet. `block_size` (at least 1)
  // is how many bytes `parse` reads at a time; a scene file of at least
  // `split_min_bytes` is scanned in two parts at once.
  explicit VRaySceneParser(std::filesystem::path file_path,
                           std::size_t block_size = DEFAULT_BLOCK_SIZE,
                           std::uint64_t split_min_bytes = DEFAULT_SPLIT_MIN_BYTES);

  // The scene's path as given to the constructor.
  const std::filesystem::path& file_path() const noexcept { return file_path_; }

  // Reads the scene once, checking that it is UTF-8 text while scanning it.
  // The lines are read as if each `#include "NAME"` line (spaces or tabs
  // allowed before `#include` and after it) were replaced by the lines of
  // the file it names, recursively; each file is read at most once (a
  // repeated include or a cycle is skipped). An included file that cannot
  // be opened or read is recorded as not found, with the reason when it is
  // there, and skipped; one that is not valid UTF-8 ends the scan at its
  // first invalid byte with that failure, and so does one that cannot be
  // opened for want of file descriptors or memory. A
  // file that ends before the size it had when opened (another program
  // shortened it) cannot be read. Memory stays bounded by two blocks plus a
  // few kilobytes of line, and the assets found.
  // Throws SceneTextError when the scene file itself cannot be opened or
  // read or is not valid UTF-8 anywhere; every other failure is kept in the
  // SceneScan and thrown by its `result()`.
  SceneScan scan(const ProgressCallback& progress = {}) const;

  // `scan(progress).result()`: an object with the keys "asset_files",
  // "asset_folders", "frame_start", "frame_end", "frames", "output_width",
  // "output_height", "output_file", "output_folder" in this order. Throws
  // FileError as `scan` and `SceneScan::result` do.
  Json parse(const ProgressCallback& progress = {}) const;

  // The same scan done plainly: each file read whole into memory, checked,
  // split into lines, every pattern tried on every line. Gives the same
  // outcome as `scan`; it exists to check `scan` against.
  SceneScan scan_reference() const;

  // `scan_reference().result()`.
  Json parse_reference() const;

 private:
  std::filesystem::path file_path_;
  std::size_t block_size_;
  std::uint64_t split_min_bytes_;
};

}  // namespace quillbarrow
