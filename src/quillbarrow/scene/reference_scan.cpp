/*
 * Scans a scene and every file it includes by reading each file whole, checking it is valid UTF-8
 * and cutting it into lines at CR LF, CR or LF. An include line is followed depth-first through
 * the IncludeBook as soon as it is met. Every other line is matched against the seven anchored
 * patterns, and each "val" group found goes to the ScanState. A failure in the top scene file
 * throws SceneTextError; a failure in an included file is recorded in the book or fails the state.
 */
#include "quillbarrow/scene/reference_scan.hpp"

#include <array>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/scene/scan_messages.hpp"
#include "quillbarrow/text/regex.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow {

namespace {

// The seven patterns, compiled as VRaySceneParser documents them.
class PatternSet {
 public:
  PatternSet() {
    const std::array<const char*, PATTERN_COUNT> sources = {
        VRaySceneParser::file_path_regex, VRaySceneParser::shader_file_path_regex,
        VRaySceneParser::img_file_regex,  VRaySceneParser::anim_start_regex,
        VRaySceneParser::anim_end_regex,  VRaySceneParser::img_width_regex,
        VRaySceneParser::img_height_regex};
    // Anchoring makes each pattern match from the line's first byte, and UTF with UCP makes the
    // engine read the line as UTF-8 with Unicode character classes.
    for (const char* source : sources)
      patterns_.emplace_back(source, PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED);
  }

  std::optional<std::string_view> value(PatternIndex index, std::string_view line) {
    return patterns_[index].group(line, "val");
  }

 private:
  std::vector<Regex> patterns_;
};

// Everything one plain scan shares.
struct Reference {
  ScanState& state;
  IncludeBook& book;
  std::size_t block_size;
  PatternSet patterns;
};

// Reads a whole file into `text`; false with errno set on a failure.
bool read_whole(const SceneFile& file, std::string& text, std::size_t block_size) {
  std::vector<char> buffer(block_size);
  for (;;) {
    // The read offset is the number of bytes kept so far, so each pass goes on where the last one
    // ended; a count of zero is the end of the file.
    const ssize_t count = file.read_at(buffer.data(), buffer.size(), text.size());
    if (count < 0) return false;
    if (count == 0) return true;
    text.append(buffer.data(), static_cast<std::size_t>(count));
  }
}

// Applies one whole line (with its LF, if it has one) of the file `path`:
// an include line gives its name, any other line goes to every pattern.
std::optional<std::string> take_line(Reference& scan, std::string_view line,
                                     std::uint64_t number, const std::filesystem::path& path) {
  if (scan.state.failed()) return std::nullopt;
  bool too_long = false;
  if (auto name = include_name(line, too_long)) return std::string(*name);
  if (too_long) {
    scan.state.fail(line_fault_message(LineFault::VALUE_TOO_LONG, path, number));
    return std::nullopt;
  }
  for (std::size_t i = 0; i < PATTERN_COUNT; ++i) {
    const auto index = static_cast<PatternIndex>(i);
    if (std::optional<std::string_view> value = scan.patterns.value(index, line))
      scan.state.apply(index, *value, number, path);
  }
  return std::nullopt;
}

void include(Reference& scan, const std::filesystem::path& including, const std::string& name);

// Takes the lines of `text`, the content of the file `path`, that end
// before `end`, following include lines.
void take_lines(Reference& scan, const std::filesystem::path& path, const std::string& text,
                std::size_t end) {
  std::uint64_t number = 1;
  std::size_t pos = 0;
  std::string line;
  while (pos < text.size() && !scan.state.failed()) {
    const std::size_t line_end = text.find_first_of("\r\n", pos);
    std::optional<std::string> name;
    if (line_end == std::string::npos) {
      // The last line has no line end and is taken only when no invalid byte cut the text short:
      // for "a\nb" with a bad byte at 2, "a" is taken and "b" is not.
      if (end < text.size()) return;
      name = take_line(scan, std::string_view(text).substr(pos), number, path);
      pos = text.size();
    } else {
      if (line_end >= end) return;
      line.assign(text, pos, line_end - pos);
      // Every line handed on ends in LF, whatever ended it in the file.
      line.push_back('\n');
      name = take_line(scan, line, number, path);
      ++number;
      pos = line_end + 1;
      if (text[line_end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    }
    // The included file is scanned to its end before the next line of this file is taken.
    if (name) include(scan, path, *name);
  }
}

void include(Reference& scan, const std::filesystem::path& including, const std::string& name) {
  SceneFile file;
  std::filesystem::path path;
  std::size_t record = 0;
  if (!scan.book.open(including, name, file, path, record, scan.state)) return;
  std::string text;
  if (!read_whole(file, text, scan.block_size)) {
    // errno still holds read_at's failure here, so the file is recorded as not found and the scan
    // goes on.
    scan.book.mark_unreadable(record, errno);
    return;
  }
  const std::optional<std::size_t> bad = find_invalid_utf8(text);
  // Lines that end before the first invalid byte are still applied; only then does the scan fail
  // at that offset.
  take_lines(scan, path, text, bad.value_or(text.size()));
  if (bad) scan.state.fail(not_utf8_message(path, *bad));
}

}  // namespace

void reference_scan(const SceneFile& scene, const std::filesystem::path& path, ScanState& state,
                    IncludeBook& book, std::size_t block_size) {
  std::string text;
  if (!read_whole(scene, text, block_size))
    throw SceneTextError(SceneTextError::Kind::READ, path, errno, 0);
  if (auto bad = find_invalid_utf8(text))
    throw SceneTextError(SceneTextError::Kind::NOT_UTF8, path, 0, *bad);
  Reference scan{state, book, block_size, PatternSet()};
  take_lines(scan, path, text, text.size());
}

}  // namespace quillbarrow
