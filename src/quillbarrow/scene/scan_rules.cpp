/*
 * Turns the values carried by the scene's matching lines into the scan result. ScanState::apply
 * checks each value with line_fault, then passes asset paths to AssetBook and frame, size and
 * output values to SceneSettings, keeping only the first failure. AssetBook copies each asset with
 * slashes into a pending buffer and settles batches of 64 into an open-addressing table whose
 * slots point into one length-prefixed text store. ScanState::finish, called on an rvalue, drains
 * both into JSON or returns the failure.
 */
#include "quillbarrow/scene/scan_rules.hpp"

#include "quillbarrow/files/path_text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <system_error>
#include <utility>
#include <xxhash.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quillbarrow/scene/scan_messages.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"

namespace quillbarrow {

namespace {

// The hash of an asset's text (slashes only): XXH3, a few multiplications
// for a path of tens of bytes.
std::uint64_t asset_hash(std::string_view text) { return XXH3_64bits(text.data(), text.size()); }

// Copies `text` to `to` with every backslash turned into a slash; 16 bytes
// at a time where the processor has SSE2. Each byte is read from `text`
// (never from what was just written, which the processor could not hand on
// to a wider read without a stall).
void copy_with_slashes(std::string_view text, char* to) {
  const char* from = text.data();
  const std::size_t size = text.size();
#if defined(__SSE2__)
  if (size >= 16) {
    const __m128i backslash = _mm_set1_epi8('\\');
    // XOR with this turns a backslash into a slash, because '\\' ^ ('\\' ^ '/') is '/'; the
    // compare mask zeroes it for every other byte, which passes unchanged.
    const __m128i turn = _mm_set1_epi8('\\' ^ '/');
    auto copy_at = [&](std::size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at),
                       _mm_xor_si128(bytes, _mm_and_si128(_mm_cmpeq_epi8(bytes, backslash), turn)));
    };
    // Stops while more than 16 bytes remain, so the overlapping last copy always has work: for 20
    // bytes it copies 0..15, then copy_at(4) rewrites 4..19 with the same results.
    for (std::size_t at = 0; size - at > 16; at += 16)
      copy_at(at);
    // The last 16 bytes, overlapping those before.
    copy_at(size - 16);
    return;
  }
#endif
  for (std::size_t i = 0; i < size; ++i)
    to[i] = from[i] == '\\' ? '/' : from[i];
}

// A JSON array of `texts`, each moved in.
Json moved_into_json(std::vector<std::string>& texts) {
  Json::array_t array;
  array.reserve(texts.size());
  for (std::string& text : texts)
    array.emplace_back(std::move(text));
  texts.clear();
  return Json(std::move(array));
}

template <typename T> Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

} // namespace

std::optional<std::string_view> include_name(std::string_view line, bool& too_long) {
  too_long = false;
  std::size_t pos = line.find_first_not_of(" \t");
  constexpr std::string_view DIRECTIVE = "#include";
  if (pos == std::string_view::npos || line.substr(pos, DIRECTIVE.size()) != DIRECTIVE)
    return std::nullopt;
  pos = line.find_first_not_of(" \t", pos + DIRECTIVE.size());
  if (pos == std::string_view::npos || line[pos] != '"') return std::nullopt;
  std::size_t close = line.find('"', pos + 1);
  // Without a closing quote the length runs to the line's end, so an unclosed name over the limit
  // still sets too_long; for `#include "a.vrscene"` pos is the quote and length is 9.
  std::size_t length = (close == std::string_view::npos ? line.size() : close) - (pos + 1);
  if (length > VRaySceneParser::MAX_VALUE_BYTES) {
    too_long = true;
    return std::nullopt;
  }
  if (close == std::string_view::npos || length == 0) return std::nullopt;
  return line.substr(pos + 1, length);
}

std::optional<std::int64_t> number_value(std::string_view digits) {
  std::int64_t number = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // A value only partly read, such as one with a trailing non-digit, also yields nothing.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

void AssetBook::add(std::string_view value, const std::filesystem::path* source) {
  const std::size_t offset = pending_bytes_;
  // The text goes after those pending since the last settle, which resets pending_bytes_ so the
  // buffer is reused from offset 0.
  pending_bytes_ += value.size();
  // Grown, never shrunk: the bytes are written once, by the copy.
  if (pending_texts_.size() < pending_bytes_)
    pending_texts_.resize(std::max(pending_bytes_, 2 * pending_texts_.size()));
  copy_with_slashes(value, pending_texts_.data() + offset);
  const std::uint64_t hash =
      asset_hash(std::string_view(pending_texts_.data() + offset, value.size()));
  // Starts fetching the asset's first slot now, so it is likely cached when settle probes it;
  // skipped before the table exists.
  if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  pending_.push_back({hash, offset, value.size(), source_place(source)});
  if (pending_.size() == BATCH) settle();
}

void AssetBook::settle() {
  if (slots_.empty()) slots_.resize(1024);
  // The texts that the assets' first slots point at, fetched together.
  const std::size_t mask = slots_.size() - 1;
  for (const Pending& pending : pending_) {
    const Slot slot = slots_[pending.hash & mask];
    if (slot == 0) continue;
    // Its first and last byte: a text that is the same runs as long.
    const char* text = texts_.data() + (slot & PLACE_MASK) - 1;
    __builtin_prefetch(text);
    // The text begins after its two-byte length, so its last byte lies at place - 1 + 2 + length -
    // 1.
    __builtin_prefetch(text + sizeof(std::uint16_t) + pending.length - 1);
  }
  // Inserting in the order added keeps texts_ and the folders in first-met order; only assets new
  // to the table record a folder and source.
  for (const Pending& pending : pending_) {
    if (insert(std::string_view(pending_texts_).substr(pending.offset, pending.length),
               pending.hash))
      add_new(pending.source);
  }
  pending_.clear();
  pending_bytes_ = 0;
}

bool AssetBook::insert(std::string_view text, std::uint64_t hash) {
  static_assert(VRaySceneParser::MAX_VALUE_BYTES <= UINT16_MAX,
                "an asset's length takes two bytes");
  if (slots_.empty()) slots_.resize(1024);
  // The top 24 bits of the hash tag the slot, so most other assets' slots are passed over without
  // reading their text; the low bits pick the first slot to probe.
  const Slot tag = hash & ~PLACE_MASK;
  const std::size_t mask = slots_.size() - 1;
  const auto length = static_cast<std::uint16_t>(text.size());
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot slot = slots_[i];
    if (slot == 0) {
      const std::size_t offset = texts_.size();
      texts_.append(reinterpret_cast<const char*>(&length), sizeof length).append(text);
      // The place is stored plus one so that an asset at offset 0 never looks like an empty slot.
      slots_[i] = tag | (offset + 1);
      last_ = std::string_view(texts_).substr(offset + sizeof length);
      // Grows once more than half the slots are full: with 1024 slots the 513th asset doubles the
      // table to 2048, keeping probes short and always leaving an empty slot to end one.
      if (++count_ * 2 > slots_.size()) grow();
      return true;
    }
    if ((slot & ~PLACE_MASK) != tag) continue;
    const char* known_text = texts_.data() + (slot & PLACE_MASK) - 1;
    std::uint16_t known = 0;
    std::memcpy(&known, known_text, sizeof known);
    if (known == length && std::memcmp(known_text + sizeof known, text.data(), length) == 0)
      return false;
  }
}

void AssetBook::grow() {
  // Slots keep only 24 hash bits, so each hash is made again from its text to find the place under
  // the wider mask; the slot value itself moves unchanged.
  std::vector<Slot> old(slots_.size() * 2);
  old.swap(slots_);
  const std::size_t mask = slots_.size() - 1;
  for (const Slot slot : old) {
    if (slot == 0) continue;
    std::uint16_t length = 0;
    const char* text = texts_.data() + (slot & PLACE_MASK) - 1;
    std::memcpy(&length, text, sizeof length);
    std::size_t i = asset_hash(std::string_view(text + sizeof length, length)) & mask;
    while (slots_[i] != 0)
      i = (i + 1) & mask;
    slots_[i] = slot;
  }
}

std::size_t AssetBook::source_place(const std::filesystem::path* source) {
  if (source == nullptr) return 0;
  // Only a path equal to the last one is reused, so a file whose assets come in two separate runs
  // is listed twice.
  if (source_paths_.empty() || source_paths_.back().native() != source->native())
    source_paths_.push_back(*source);
  return source_paths_.size();
}

void AssetBook::add_new(std::size_t source) {
  note_source(source);
  // A known folder's first asset came before.
  const std::string_view folder = folder_of(last_);
  if (seen_folders_.emplace(folder).second) folders_.emplace_back(folder);
}

void AssetBook::note_source(std::size_t source) {
  // Called only for an asset new to the table, and emplace keeps an existing entry, so the first
  // included file to name an asset wins; assets of the scene itself record nothing.
  if (source != 0) sources_.emplace(last_, source - 1);
}

std::unordered_map<std::string, std::size_t> AssetBook::take_sources() {
  settle();
  return std::move(sources_);
}

std::vector<std::filesystem::path> AssetBook::take_source_paths() {
  settle();
  return std::move(source_paths_);
}

std::vector<std::string> AssetBook::take_texts() {
  settle();
  std::vector<std::string> texts;
  texts.reserve(count_);
  for (std::size_t at = 0; at < texts_.size();) {
    std::uint16_t length = 0;
    std::memcpy(&length, texts_.data() + at, sizeof length);
    at += sizeof length;
    texts.emplace_back(texts_, at, length);
    at += length;
  }
  // The table is emptied, but folders_, sources_ and source_paths_ stay for their own take calls.
  texts_ = {};
  slots_ = {};
  count_ = 0;
  last_ = {};
  seen_folders_ = {};
  return texts;
}

void AssetBook::merge(AssetBook&& later, const std::filesystem::path* source) {
  // Both books settle first, so each one's pending assets are in its table before the merge.
  settle();
  later.settle();
  // A folder is first met with the first asset in it, which is new then:
  // the later part's new folders follow in the order it met them.
  for (std::string& folder : later.folders_) {
    if (seen_folders_.insert(folder).second) folders_.push_back(std::move(folder));
  }
  // One place serves every asset of `later`, whose own sources_ are not read; the path is added
  // even when none of its assets turns out new.
  const std::size_t place = source_place(source);
  for (const std::string& text : later.take_texts()) {
    if (insert(text, asset_hash(text))) note_source(place);
  }
}

Json AssetBook::take_files() {
  std::vector<std::string> texts = take_texts();
  // std::string compares bytes as unsigned char, so UTF-8 paths sort in code point order.
  std::sort(texts.begin(), texts.end());
  return moved_into_json(texts);
}

Json AssetBook::take_folders() {
  settle();
  return moved_into_json(folders_);
}

void SceneSettings::set_number(PatternIndex index, std::int64_t number) {
  switch (index) {
  case ANIM_START:
    frame_start_ = number;
    break;
  case ANIM_END:
    frame_end_ = number;
    break;
  case IMG_WIDTH:
    output_width_ = number;
    return;
  case IMG_HEIGHT:
    output_height_ = number;
    return;
  default:
    return;
  }
  // Only a line that sets a frame number can change the frames text, made
  // once at the end.
  if (frame_start_ && *frame_start_ != 0) frames_ = {{*frame_start_, frame_end_.value_or(0)}};
}

void SceneSettings::set_output(std::string_view value) {
  std::string output(value);
  std::replace(output.begin(), output.end(), '\\', '/');
  // rfind gives npos when there is no slash, and npos + 1 is 0, so the whole path is the file;
  // "C:\out\a.exr" gives the file "a.exr".
  output_folder_ = std::string(folder_of(output));
  output_file_ = output.substr(output.rfind('/') + 1);
}

void SceneSettings::add_to(Json& result) const {
  result["frame_start"] = optional_json(frame_start_);
  result["frame_end"] = optional_json(frame_end_);
  std::string frames;
  if (frames_) {
    frames = std::to_string(frames_->first);
    // An end of 0 leaves the start alone, such as "5"; with no frames_ the member is an empty
    // string, not null.
    if (frames_->second != 0) frames += " " + std::to_string(frames_->second);
  }
  result["frames"] = frames;
  result["output_width"] = optional_json(output_width_);
  result["output_height"] = optional_json(output_height_);
  result["output_file"] = optional_json(output_file_);
  result["output_folder"] = optional_json(output_folder_);
}

LineFault line_fault(PatternIndex index, std::string_view value, std::int64_t& number) {
  // Path patterns are checked only for length; every other pattern must read whole as a 64-bit
  // number, and any text that does not counts as too large.
  if (is_path_pattern(index))
    return value.size() > VRaySceneParser::MAX_VALUE_BYTES ? LineFault::VALUE_TOO_LONG
                                                           : LineFault::NONE;
  const std::optional<std::int64_t> read = number_value(value);
  if (!read) return LineFault::NUMBER_TOO_LARGE;
  number = *read;
  return LineFault::NONE;
}

std::string line_fault_message(LineFault fault, const std::filesystem::path& path,
                               std::uint64_t line) {
  return fault == LineFault::NUMBER_TOO_LARGE ? number_too_large_message(path, line)
                                              : value_too_long_message(path, line);
}

void ScanState::apply(PatternIndex index, std::string_view value, std::uint64_t line,
                      const std::filesystem::path& path) {
  if (failed()) return;
  std::int64_t number = 0;
  if (const LineFault fault = line_fault(index, value, number); fault != LineFault::NONE) {
    fail(line_fault_message(fault, path, line));
  } else if (index == FILE_PATH || index == SHADER_FILE_PATH) {
    // Assets of the scene itself get no source, so they never enter sources_.
    assets_.add(value, is_scene(path) ? nullptr : &path);
  } else if (index == IMG_FILE) {
    settings_.set_output(value);
  } else {
    settings_.set_number(index, number);
  }
}

void ScanState::finish(Json& result, std::optional<std::string>& failure,
                       std::unordered_map<std::string, std::size_t>& asset_sources,
                       std::vector<std::filesystem::path>& sources) && {
  failure = std::move(failure_);
  // On failure the other outputs are left as the caller passed them.
  if (failure) return;
  asset_sources = assets_.take_sources();
  sources = assets_.take_source_paths();
  result = Json::object();
  result["asset_files"] = assets_.take_files();
  result["asset_folders"] = assets_.take_folders();
  settings_.add_to(result);
}

} // namespace quillbarrow
