// Scene scanning, and why it is shaped this way.
//
// Scenes run to several GB, most of it long geometry lines that no pattern
// can match, so the scan is built to touch each byte as few times as it can
// while leaving every decision about what matches to the seven PCRE2
// patterns:
//  - The file is read in large blocks into one reused buffer. Each block is
//    checked as UTF-8 64 bytes per step (a multi-byte sequence is decoded
//    only where a step meets a byte above 0x7F), then cut into lines with
//    memchr for LF and for CR, each searched once per occurrence.
//  - A line is handed to the patterns only when it is a candidate: a run of
//    bytes that may be white space (ASCII white space or any non-ASCII byte)
//    and then one of the seven keywords with its "=". Every line a pattern
//    can match passes this filter, so the filter never changes a result; it
//    only spares the patterns the other lines. Candidates are rare.
//  - Memory: a line that ends inside its block is looked at in place. A line
//    that runs past the end of a block is copied only while it can still be
//    a candidate (white space, then a keyword or the start of one) and then,
//    once it is one, until its end, since an unquoted path runs to the end of
//    the line. Every other line is skipped to its end without being kept,
//    so a multi-GB geometry line costs nothing; memory is the block plus the
//    longest candidate line, whose value goes into the result anyway.
//  - The patterns are compiled once per process, anchored at compile time
//    (the JIT ignores a match-time anchor) and JIT-compiled.
// `parse_reference` runs the same per-line rules on every line of the whole
// file read at once; tests compare the two.

#include "quillbarrow/vrscene_parser.hpp"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>
#include <vector>

#include "quillbarrow/errors.hpp"
#include "quillbarrow/text.hpp"

namespace quillbarrow {

namespace {

// Indexes into the compiled pattern set, in the order the rules try them.
enum PatternIndex : std::size_t {
  FILE_PATH,
  SHADER_FILE_PATH,
  IMG_FILE,
  ANIM_START,
  ANIM_END,
  IMG_WIDTH,
  IMG_HEIGHT,
  PATTERN_COUNT
};

// The keyword and "=" that each pattern needs right after the white space.
constexpr std::array<std::string_view, PATTERN_COUNT> KEYWORDS = {
    "file=", "shader_file=", "img_file=", "anim_start=", "anim_end=", "img_width=", "img_height="};

class PatternSet {
 public:
  PatternSet() {
    const std::array<const char*, PATTERN_COUNT> sources = {
        VRaySceneParser::file_path_regex, VRaySceneParser::shader_file_path_regex,
        VRaySceneParser::img_file_regex,  VRaySceneParser::anim_start_regex,
        VRaySceneParser::anim_end_regex,  VRaySceneParser::img_width_regex,
        VRaySceneParser::img_height_regex};
    for (std::size_t i = 0; i < PATTERN_COUNT; ++i) {
      int error_code = 0;
      PCRE2_SIZE error_offset = 0;
      codes_[i] = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(sources[i]), PCRE2_ZERO_TERMINATED,
                                PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED, &error_code, &error_offset,
                                nullptr);
      if (codes_[i] == nullptr) {
        PCRE2_UCHAR message[256];
        pcre2_get_error_message(error_code, message, sizeof message);
        release();
        throw std::logic_error(std::string("scene pattern does not compile: ") +
                               reinterpret_cast<const char*>(message));
      }
      // Without JIT support the interpreter runs the same pattern.
      pcre2_jit_compile(codes_[i], PCRE2_JIT_COMPLETE);
      int group = pcre2_substring_number_from_name(codes_[i], reinterpret_cast<PCRE2_SPTR>("val"));
      value_groups_[i] = static_cast<std::uint32_t>(group);
    }
  }
  ~PatternSet() { release(); }
  PatternSet(const PatternSet&) = delete;
  PatternSet& operator=(const PatternSet&) = delete;

  const pcre2_code* code(std::size_t i) const { return codes_[i]; }
  std::uint32_t value_group(std::size_t i) const { return value_groups_[i]; }

 private:
  void release() {
    for (pcre2_code*& code : codes_) {
      pcre2_code_free(code);
      code = nullptr;
    }
  }
  std::array<pcre2_code*, PATTERN_COUNT> codes_{};
  std::array<std::uint32_t, PATTERN_COUNT> value_groups_{};
};

// Compiled on first use and never changed afterwards.
const PatternSet& pattern_set() {
  static const PatternSet patterns;
  return patterns;
}

struct MatchDataFree {
  void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

struct FileClose {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileClose>;

std::string errno_text(int error) { return std::generic_category().message(error); }

File open_scene(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) {
    throw FileError("Cannot open the scene file " + path.string() + ": " + errno_text(errno));
  }
  // Blocks go straight into the caller's buffer.
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  return file;
}

// Reads up to `size` bytes; 0 only at the end of the file.
std::size_t read_block(std::FILE* file, char* buffer, std::size_t size,
                       const std::filesystem::path& path) {
  std::size_t count = std::fread(buffer, 1, size, file);
  if (count == 0 && std::ferror(file)) {
    throw FileError("Cannot read the scene file " + path.string() + ": " + errno_text(errno));
  }
  return count;
}

[[noreturn]] void throw_not_utf8(const std::filesystem::path& path, std::uint64_t offset) {
  throw FileError("The scene file " + path.string() + " is not valid UTF-8 at byte offset " +
                  std::to_string(offset));
}

// The position of the first word at or after `pos` that holds a byte above
// 0x7F (64 bytes at a time, then 8), or of the tail shorter than a word.
std::size_t skip_ascii(const unsigned char* bytes, std::size_t pos, std::size_t size) {
  constexpr std::uint64_t HIGH_BITS = 0x8080808080808080ULL;
  auto word = [bytes](std::size_t at) {
    std::uint64_t value;
    std::memcpy(&value, bytes + at, 8);
    return value;
  };
  while (pos + 64 <= size) {
    std::uint64_t any = 0;
    for (std::size_t i = 0; i < 64; i += 8) any |= word(pos + i);
    if (any & HIGH_BITS) break;
    pos += 64;
  }
  while (pos + 8 <= size && (word(pos) & HIGH_BITS) == 0) pos += 8;
  return pos;
}

// Checks a file's bytes as UTF-8, fed one block after another; a sequence
// cut by the end of a block is finished with the next one.
class Utf8Checker {
 public:
  // The file offset of the first invalid sequence in `data`, if any.
  std::optional<std::uint64_t> feed(const char* data, std::size_t size) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t pos = 0;
    if (held_count_ > 0) {
      std::size_t length = utf8_sequence_length(held_[0]);
      while (held_count_ < length && pos < size) held_[held_count_++] = bytes[pos++];
      if (held_count_ < length) {
        offset_ += size;
        return std::nullopt;
      }
      if (!valid_sequence(held_.data(), length)) return held_offset_;
      held_count_ = 0;
    }
    while (pos < size) {
      pos = skip_ascii(bytes, pos, size);
      if (pos == size) break;
      if (bytes[pos] < 0x80) {
        ++pos;
        continue;
      }
      std::size_t length = utf8_sequence_length(bytes[pos]);
      if (length == 0) return offset_ + pos;
      if (pos + length > size) {
        held_offset_ = offset_ + pos;
        held_count_ = size - pos;
        std::memcpy(held_.data(), bytes + pos, held_count_);
        break;
      }
      if (!valid_sequence(bytes + pos, length)) return offset_ + pos;
      pos += length;
    }
    offset_ += size;
    return std::nullopt;
  }

  // The offset of a sequence left unfinished at the end of the file, if any.
  std::optional<std::uint64_t> finish() const {
    if (held_count_ > 0) return held_offset_;
    return std::nullopt;
  }

 private:
  static bool valid_sequence(const unsigned char* bytes, std::size_t length) {
    return !find_invalid_utf8(std::string_view(reinterpret_cast<const char*>(bytes), length));
  }

  std::uint64_t offset_ = 0;
  std::array<unsigned char, 4> held_{};
  std::size_t held_count_ = 0;
  std::uint64_t held_offset_ = 0;
};

// What is known about a line from its first bytes.
enum class LineKind { CANDIDATE, NOT_CANDIDATE, UNDECIDED };

// Bytes that may begin white space: ASCII white space as any Unicode-aware
// engine reads it, and every non-ASCII byte.
inline bool may_be_space(unsigned char byte) {
  return (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20) || byte >= 0x80;
}

// Classifies the first `size` bytes of a line; `complete` says whether they
// are the whole line. `space_end` is where the run of possible white space
// was last found to end (0 at first), so a line fed in pieces is not
// re-read from its start.
LineKind classify_line(const char* data, std::size_t size, bool complete, std::size_t& space_end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (size == 0) return complete ? LineKind::NOT_CANDIDATE : LineKind::UNDECIDED;
  if (!may_be_space(bytes[0])) return LineKind::NOT_CANDIDATE;
  std::size_t pos = std::max<std::size_t>(space_end, 1);
  while (pos < size && may_be_space(bytes[pos])) ++pos;
  space_end = pos;
  if (pos == size) return complete ? LineKind::NOT_CANDIDATE : LineKind::UNDECIDED;
  // Every keyword begins with one of these; most lines are settled here.
  char first = data[pos];
  if (first != 'f' && first != 's' && first != 'i' && first != 'a') {
    return LineKind::NOT_CANDIDATE;
  }
  std::string_view rest(data + pos, size - pos);
  bool may_become = false;
  for (std::string_view keyword : KEYWORDS) {
    if (rest.size() >= keyword.size()) {
      if (rest.substr(0, keyword.size()) == keyword) return LineKind::CANDIDATE;
    } else if (keyword.substr(0, rest.size()) == rest) {
      may_become = true;
    }
  }
  return may_become && !complete ? LineKind::UNDECIDED : LineKind::NOT_CANDIDATE;
}

// The folder of a "/" path: the text before the last "/", trailing "/"
// removed unless only "/" remain; empty without a "/".
std::string_view folder_of(std::string_view path) {
  std::size_t last = path.rfind('/');
  if (last == std::string_view::npos) return {};
  std::string_view head = path.substr(0, last + 1);
  if (head.find_first_not_of('/') == std::string_view::npos) return head;
  return head.substr(0, head.find_last_not_of('/') + 1);
}

std::string with_forward_slashes(std::string_view text) {
  std::string out(text);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out;
}

// The scan result being built, and the rules that each line applies to it.
class ScanState {
 public:
  ScanState() : match_data_(pcre2_match_data_create(4, nullptr)) {
    if (!match_data_) throw std::bad_alloc();
  }

  // Applies every pattern to one line (with its LF, if it has one). Stops
  // taking lines once a number has been too large; `too_large_line` names it.
  void scan_line(std::string_view line, std::uint64_t line_number) {
    if (too_large_line_) return;
    std::string_view value;
    if (match(FILE_PATH, line, value)) add_asset(value);
    if (match(SHADER_FILE_PATH, line, value)) add_asset(value);
    if (match(IMG_FILE, line, value)) {
      std::string path = with_forward_slashes(value);
      output_folder_ = std::string(folder_of(path));
      output_file_ = path.substr(path.rfind('/') + 1);
    }
    if (match(ANIM_START, line, value) && !read_number(value, line_number, frame_start_)) return;
    if (match(ANIM_END, line, value) && !read_number(value, line_number, frame_end_)) return;
    if (frame_start_ && *frame_start_ != 0) {
      frames_ = std::to_string(*frame_start_);
      if (frame_end_ && *frame_end_ != 0) frames_ += " " + std::to_string(*frame_end_);
    }
    if (match(IMG_WIDTH, line, value) && !read_number(value, line_number, output_width_)) return;
    if (match(IMG_HEIGHT, line, value) && !read_number(value, line_number, output_height_)) return;
  }

  // The scan result; throws FileError when a number was too large.
  Json result(const std::filesystem::path& path) && {
    if (too_large_line_) {
      throw FileError("The scene file " + path.string() +
                      " holds a number too large for a 64-bit integer on line " +
                      std::to_string(*too_large_line_));
    }
    std::vector<std::string> asset_files(asset_files_.begin(), asset_files_.end());
    std::sort(asset_files.begin(), asset_files.end());
    Json result = Json::object();
    result["asset_files"] = std::move(asset_files);
    result["asset_folders"] = std::move(asset_folders_);
    result["frame_start"] = optional_json(frame_start_);
    result["frame_end"] = optional_json(frame_end_);
    result["frames"] = frames_;
    result["output_width"] = optional_json(output_width_);
    result["output_height"] = optional_json(output_height_);
    result["output_file"] = optional_json(output_file_);
    result["output_folder"] = optional_json(output_folder_);
    return result;
  }

 private:
  template <typename T>
  static Json optional_json(const std::optional<T>& value) {
    return value ? Json(*value) : Json(nullptr);
  }

  bool match(PatternIndex index, std::string_view line, std::string_view& value) {
    const PatternSet& patterns = pattern_set();
    int rc = pcre2_match(patterns.code(index), reinterpret_cast<PCRE2_SPTR>(line.data()),
                         line.size(), 0, PCRE2_NO_UTF_CHECK, match_data_.get(), nullptr);
    if (rc <= 0) return false;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(match_data_.get());
    std::uint32_t group = patterns.value_group(index);
    value = line.substr(ovector[2 * group], ovector[2 * group + 1] - ovector[2 * group]);
    return true;
  }

  bool read_number(std::string_view digits, std::uint64_t line_number,
                   std::optional<std::int64_t>& target) {
    std::int64_t number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc() || end != digits.data() + digits.size()) {
      too_large_line_ = line_number;
      return false;
    }
    target = number;
    return true;
  }

  void add_asset(std::string_view value) {
    asset_path_.assign(value);
    std::replace(asset_path_.begin(), asset_path_.end(), '\\', '/');
    asset_folder_.assign(folder_of(asset_path_));
    if (!asset_files_.contains(asset_path_)) asset_files_.insert(asset_path_);
    if (!seen_folders_.contains(asset_folder_)) {
      seen_folders_.insert(asset_folder_);
      asset_folders_.push_back(asset_folder_);
    }
  }

  MatchData match_data_;
  // Sorted once at the end; looked up on every asset line.
  std::unordered_set<std::string> asset_files_;
  std::vector<std::string> asset_folders_;
  std::unordered_set<std::string> seen_folders_;
  // Reused for each asset line, so a known asset costs no allocation.
  std::string asset_path_;
  std::string asset_folder_;
  std::optional<std::int64_t> frame_start_;
  std::optional<std::int64_t> frame_end_;
  std::string frames_;
  std::optional<std::int64_t> output_width_;
  std::optional<std::int64_t> output_height_;
  std::optional<std::string> output_file_;
  std::optional<std::string> output_folder_;
  std::optional<std::uint64_t> too_large_line_;
};

// Cuts blocks into lines (CR LF, CR and LF each end one, read as LF) and
// gives the candidate lines to the scan state.
class LineFeeder {
 public:
  explicit LineFeeder(ScanState& state) : state_(state) {}

  void feed(const char* data, std::size_t size) {
    const char* end = data + size;
    const char* pos = data;
    if (skip_lf_) {
      skip_lf_ = false;
      if (pos < end && *pos == '\n') ++pos;
    }
    const char* next_lf = find(pos, end, '\n');
    const char* next_cr = find(pos, end, '\r');
    while (pos < end) {
      if (next_lf < pos) next_lf = find(pos, end, '\n');
      if (next_cr < pos) next_cr = find(pos, end, '\r');
      const char* line_end = std::min(next_lf, next_cr);
      if (line_end == end) {
        take_piece(pos, end);
        return;
      }
      take_line_end(pos, line_end);
      pos = line_end + 1;
      if (*line_end == '\r') {
        if (pos == end) {
          skip_lf_ = true;
        } else if (*pos == '\n') {
          ++pos;
        }
      }
    }
  }

  // Ends the last line, which has no line end.
  void finish() {
    if (carry_ == Carry::KEEP &&
        classify_line(line_.data(), line_.size(), true, space_end_) == LineKind::CANDIDATE) {
      state_.scan_line(line_, line_number_);
    }
    carry_ = Carry::NONE;
  }

 private:
  // What is held of a line that began in an earlier block.
  enum class Carry { NONE, KEEP, SKIP };

  static const char* find(const char* from, const char* end, char byte) {
    const void* found = std::memchr(from, byte, static_cast<std::size_t>(end - from));
    return found ? static_cast<const char*>(found) : end;
  }

  // The rest of a line up to its line end at `line_end`.
  void take_line_end(const char* begin, const char* line_end) {
    std::size_t size = static_cast<std::size_t>(line_end - begin);
    if (carry_ == Carry::NONE) {
      std::size_t space_end = 0;
      if (classify_line(begin, size, true, space_end) == LineKind::CANDIDATE) {
        line_.assign(begin, size);
        scan_held_line();
      }
    } else if (carry_ == Carry::KEEP) {
      line_.append(begin, size);
      if (classify_line(line_.data(), line_.size(), true, space_end_) == LineKind::CANDIDATE) {
        scan_held_line();
      }
    }
    line_.clear();
    carry_ = Carry::NONE;
    space_end_ = 0;
    ++line_number_;
  }

  void scan_held_line() {
    line_.push_back('\n');
    state_.scan_line(line_, line_number_);
  }

  // A piece of a line that goes on in the next block.
  void take_piece(const char* begin, const char* end) {
    if (carry_ == Carry::SKIP) return;
    std::size_t size = static_cast<std::size_t>(end - begin);
    if (carry_ == Carry::NONE) {
      if (classify_line(begin, size, false, space_end_) == LineKind::NOT_CANDIDATE) {
        carry_ = Carry::SKIP;
      } else {
        line_.assign(begin, size);
        carry_ = Carry::KEEP;
      }
      return;
    }
    line_.append(begin, size);
    if (classify_line(line_.data(), line_.size(), false, space_end_) == LineKind::NOT_CANDIDATE) {
      line_.clear();
      carry_ = Carry::SKIP;
    }
  }

  ScanState& state_;
  std::string line_;
  Carry carry_ = Carry::NONE;
  std::size_t space_end_ = 0;
  bool skip_lf_ = false;
  std::uint64_t line_number_ = 1;
};

}  // namespace

VRaySceneParser::VRaySceneParser(std::filesystem::path file_path, std::size_t block_size)
    : file_path_(std::move(file_path)), block_size_(std::max<std::size_t>(block_size, 1)) {}

Json VRaySceneParser::parse(const ProgressCallback& progress) const {
  File file = open_scene(file_path_);
  std::error_code size_error;
  std::uint64_t total = std::filesystem::file_size(file_path_, size_error);
  if (size_error) total = 0;

  std::vector<char> buffer(block_size_);
  Utf8Checker checker;
  ScanState state;
  LineFeeder feeder(state);
  std::uint64_t done = 0;
  for (;;) {
    std::size_t count = read_block(file.get(), buffer.data(), buffer.size(), file_path_);
    if (count == 0) break;
    if (auto bad = checker.feed(buffer.data(), count)) throw_not_utf8(file_path_, *bad);
    feeder.feed(buffer.data(), count);
    done += count;
    if (progress) progress(done, std::max(total, done));
  }
  if (auto bad = checker.finish()) throw_not_utf8(file_path_, *bad);
  feeder.finish();
  return std::move(state).result(file_path_);
}

Json VRaySceneParser::parse_reference() const {
  std::string text;
  {
    File file = open_scene(file_path_);
    std::vector<char> buffer(block_size_);
    while (std::size_t count = read_block(file.get(), buffer.data(), buffer.size(), file_path_)) {
      text.append(buffer.data(), count);
    }
  }
  if (auto bad = find_invalid_utf8(text)) throw_not_utf8(file_path_, *bad);

  ScanState state;
  std::uint64_t line_number = 1;
  std::size_t pos = 0;
  std::string line;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) {
      state.scan_line(std::string_view(text).substr(pos), line_number);
      break;
    }
    line.assign(text, pos, end - pos);
    line.push_back('\n');
    state.scan_line(line, line_number);
    ++line_number;
    pos = end + 1;
    if (text[end] == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
  }
  return std::move(state).result(file_path_);
}

}  // namespace quillbarrow
