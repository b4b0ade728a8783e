#pragma once
// What the scene's lines add up to: the assets, their folders, the frame
// range, the image size and the output path, and the first failure.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quillbarrow/scene/scene_patterns.hpp"
#include "quillbarrow/text/json_text.hpp"

namespace quillbarrow {

// The name of an `#include "NAME"` line (spaces or tabs before `#include`
// and between it and the quote, anything after the closing quote), if the
// line is one. `too_long` tells a name longer than the longest value.
std::optional<std::string_view> include_name(std::string_view line, bool& too_long);

// The number of a frame or size value (ASCII digits), or nothing when it is
// too large for a 64-bit integer.
std::optional<std::int64_t> number_value(std::string_view digits);

// The asset paths met, each once, with backslashes read as slashes; the
// folders of the assets in the order first met; and the included file that
// named each asset first.
class AssetBook {
 public:
  // Adds the asset `value` met in `source`, an included file, or null for
  // the scene itself. The assets
  // are looked up in the table a few at a time, in the order added, so
  // that the memory reads of one wait alongside those of the others.
  void add(std::string_view value, const std::filesystem::path* source);

  // Adds what `later` met after everything met here, as if met here.
  // `source` is the file that all of `later`'s assets were met in (null
  // for the scene).
  void merge(AssetBook&& later, const std::filesystem::path* source);

  // The assets, sorted by code point, and their folders; the book is
  // emptied.
  Json take_files();
  Json take_folders();

  std::unordered_map<std::string, std::size_t> take_sources();
  std::vector<std::filesystem::path> take_source_paths();

 private:
  // An open-addressing table of the assets, one 64-bit slot each: the top
  // 24 bits of the asset's hash, and where its text lies in texts_ plus one
  // (0 for an empty slot) below them. Each text lies in texts_ after its
  // length (two bytes), one after another, so a look-up reads the slot and
  // the text, and nothing else, from a table a quarter the size of one of
  // strings.
  using Slot = std::uint64_t;
  static constexpr int PLACE_BITS = 40;
  static constexpr Slot PLACE_MASK = (Slot{1} << PLACE_BITS) - 1;

  // An asset added and not yet looked up: its hash, and its text in
  // pending_texts_.
  struct Pending {
    std::uint64_t hash;
    std::size_t offset;
    std::size_t length;
    std::size_t source;  // its place in source_paths_ plus one, 0 for the scene
  };
  static constexpr std::size_t BATCH = 64;

  // Looks up the pending assets, in the order added.
  void settle();
  // Adds `text` (slashes only, with its `hash`) unless known; true when it
  // is new.
  bool insert(std::string_view text, std::uint64_t hash);
  void grow();
  // The place of `source` (null for the scene) in source_paths_ plus one,
  // 0 for the scene. The assets of one file come one after another: its
  // path is the last one then.
  std::size_t source_place(const std::filesystem::path* source);
  // Records the folder and the source (as source_place gives it) of the
  // asset just added.
  void add_new(std::size_t source);
  // Records the source (as source_place gives it) of the asset just added.
  void note_source(std::size_t source);
  // The texts in the order first met; the book keeps none of them, nor
  // the folders seen.
  std::vector<std::string> take_texts();

  std::string texts_;        // the assets in the order first met, each after its length
  std::vector<Slot> slots_;  // a power of two long, at most half full
  std::size_t count_ = 0;
  std::string_view last_;    // the asset added last, in texts_
  std::vector<std::string> folders_;
  std::unordered_set<std::string> seen_folders_;
  std::unordered_map<std::string, std::size_t> sources_;
  std::vector<std::filesystem::path> source_paths_;
  std::vector<Pending> pending_;
  std::string pending_texts_;  // the pending assets' texts in its first pending_bytes_
  std::size_t pending_bytes_ = 0;
};

// The frame range, the image size and the output path as the lines set
// them, the later line winning.
class SceneSettings {
 public:
  // Pattern `index` (a number pattern) set `number`.
  void set_number(PatternIndex index, std::int64_t number);
  // The output path `value` (img_file).
  void set_output(std::string_view value);
  // Adds the members after "asset_folders" to `result`.
  void add_to(Json& result) const;

 private:
  std::optional<std::int64_t> frame_start_;
  std::optional<std::int64_t> frame_end_;
  // The start and end (0 for none) that the frames text is made of, as the
  // last line that set a frame number while the start was not 0 left them.
  std::optional<std::pair<std::int64_t, std::int64_t>> frames_;
  std::optional<std::int64_t> output_width_;
  std::optional<std::int64_t> output_height_;
  std::optional<std::string> output_file_;
  std::optional<std::string> output_folder_;
};

// What a line of pattern `index` with value `value` would fail with, if it
// fails: a value too long, a number too large. The value of a number
// pattern that does not fail is read into `number`.
enum class LineFault { NONE, VALUE_TOO_LONG, NUMBER_TOO_LARGE };
LineFault line_fault(PatternIndex index, std::string_view value, std::int64_t& number);

// The message of `fault` on line `line` of `path`.
std::string line_fault_message(LineFault fault, const std::filesystem::path& path,
                               std::uint64_t line);

// The scan result being built. Takes no more lines once it has failed.
class ScanState {
 public:
  // `scene` is the path the scene's own lines come with.
  explicit ScanState(std::filesystem::path scene) : scene_(std::move(scene)) {}

  // Applies the match of pattern `index` with `value`, on line `line` of
  // the file `path`.
  void apply(PatternIndex index, std::string_view value, std::uint64_t line,
             const std::filesystem::path& path);

  // Ends the scan with `message` unless it has failed already.
  void fail(std::string message) {
    if (!failure_) failure_ = std::move(message);
  }
  bool failed() const { return failure_.has_value(); }

  // Whether `path` is the scene itself.
  bool is_scene(const std::filesystem::path& path) const {
    return path.native() == scene_.native();
  }

  AssetBook& assets() { return assets_; }
  SceneSettings& settings() { return settings_; }

  // The scan result, or else the failure's message.
  void finish(Json& result, std::optional<std::string>& failure,
              std::unordered_map<std::string, std::size_t>& asset_sources,
              std::vector<std::filesystem::path>& sources) &&;

 private:
  std::filesystem::path scene_;
  AssetBook assets_;
  SceneSettings settings_;
  std::optional<std::string> failure_;
};

}  // namespace quillbarrow
