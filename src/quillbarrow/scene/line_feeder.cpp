#include "quillbarrow/scene/line_feeder.hpp"

#include <algorithm>
#include <cstring>

#include "quillbarrow/scene/scene_chunks.hpp"
#include "quillbarrow/scene/scene_patterns.hpp"
#include "quillbarrow/scene/vrscene_parser.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow {

namespace {

// Bytes that may begin white space: ASCII white space as any Unicode-aware
// engine reads it, and every non-ASCII byte.
inline bool may_be_space(unsigned char byte) {
  return (byte >= 0x09 && byte <= 0x0D) || (byte >= 0x1C && byte <= 0x20) || byte >= 0x80;
}

}  // namespace

LineKind classify_line(const char* data, std::size_t size, bool complete, std::size_t& space_end,
                       std::size_t& word, std::size_t& word_end) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (size == 0) return complete ? LineKind::NOT_CANDIDATE : LineKind::UNDECIDED;
  bool directive = data[0] == '#';
  if (!directive && !may_be_space(bytes[0])) return LineKind::NOT_CANDIDATE;
  std::size_t pos = directive ? 0 : std::max<std::size_t>(space_end, 1);
  while (!directive && pos < size && may_be_space(bytes[pos])) ++pos;
  space_end = pos;
  if (pos == size) return complete ? LineKind::NOT_CANDIDATE : LineKind::UNDECIDED;
  // Every keyword begins with one of these; most lines are settled here.
  char first = data[pos];
  if (first != 'f' && first != 's' && first != 'i' && first != 'a' && first != '#') {
    return LineKind::NOT_CANDIDATE;
  }
  std::string_view rest(data + pos, size - pos);
  bool may_become = false;
  for (std::size_t i = 0; i < CANDIDATE_WORDS.size(); ++i) {
    const std::string_view candidate = CANDIDATE_WORDS[i];
    if (rest.size() >= candidate.size()) {
      if (rest.starts_with(candidate)) {
        word = i;
        word_end = pos + candidate.size();
        return LineKind::CANDIDATE;
      }
    } else if (candidate.starts_with(rest)) {
      may_become = true;
    }
  }
  return may_become && !complete ? LineKind::UNDECIDED : LineKind::NOT_CANDIDATE;
}

const char* LineFeeder::next_byte(ByteSearch& search, char byte, const char* data,
                                  std::uint64_t offset, const char* pos, const char* end) {
  const std::uint64_t pos_offset = offset + static_cast<std::uint64_t>(pos - data);
  const std::uint64_t end_offset = offset + static_cast<std::uint64_t>(end - data);
  const char* from = pos;
  if (search.from <= pos_offset && pos_offset <= search.at) {
    if (search.found || search.at >= end_offset)
      return search.at < end_offset ? data + (search.at - offset) : end;
    from = data + (search.at - offset);
  } else {
    search.from = pos_offset;
  }
  const void* hit = std::memchr(from, byte, static_cast<std::size_t>(end - from));
  search.found = hit != nullptr;
  const char* stop = search.found ? static_cast<const char*>(hit) : end;
  search.at = offset + static_cast<std::uint64_t>(stop - data);
  return stop;
}

std::size_t LineFeeder::feed(const char* data, std::size_t size, std::uint64_t offset) {
  stopped_ = false;
  const char* end = data + size;
  const char* pos = data;
  if (skip_lf_) {
    skip_lf_ = false;
    if (pos < end && *pos == '\n') {
      ++pos;
      ++line_start_;
    }
  }
  while (pos < end) {
    // After a candidate the next line is likely one too (asset lines come
    // in runs): it is taken by itself first.
    if (chunks_ && carry_ == Carry::NONE && end - pos >= 64 && !after_candidate_) {
      const PlainRun run = plain_run(pos, end);
      line_number_ += run.lines;
      line_start_ = offset + static_cast<std::uint64_t>(pos - data) + run.line_start;
      pos += run.bytes;
      if (run.line_goes_on) carry_ = Carry::SKIP;
      skip_lf_ = run.after_cr;
      if (pos == end) return size;
    }
    // With 512-bit compares both line ends are looked for in one pass;
    // elsewhere memchr looks for each, the searches kept across lines.
    const char* line_end = chunks_ ? line_end_at(pos, end)
                                   : std::min(next_byte(lf_search_, '\n', data, offset, pos, end),
                                              next_byte(cr_search_, '\r', data, offset, pos, end));
    if (line_end == end) {
      take_piece(pos, end);
      return size;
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
    line_start_ = offset + static_cast<std::uint64_t>(pos - data);
    if (stopped_) return static_cast<std::size_t>(pos - data);
  }
  return size;
}

void LineFeeder::finish() {
  if (carry_ == Carry::KEEP || carry_ == Carry::CUT) {
    std::size_t word_end = 0;
    if (carry_ == Carry::CUT || classify_line(line_.data(), line_.size(), true, space_end_, word_,
                                              word_end) == LineKind::CANDIDATE) {
      take(line_);
    }
  }
  carry_ = Carry::NONE;
}

void LineFeeder::take_line_end(const char* begin, const char* line_end) {
  const auto size = static_cast<std::size_t>(line_end - begin);
  std::size_t word_end = 0;
  after_candidate_ = false;
  if (carry_ == Carry::NONE) {
    std::size_t space_end = 0;
    if (classify_line(begin, size, true, space_end, word_, word_end) == LineKind::CANDIDATE) {
      if (*line_end == '\n') {
        // Looked at in place, with its LF.
        take(std::string_view(begin, size + 1));
      } else {
        line_.assign(begin, size);
        line_.push_back('\n');
        take(line_);
      }
    }
  } else if (carry_ == Carry::KEEP) {
    line_.append(begin, size);
    if (classify_line(line_.data(), line_.size(), true, space_end_, word_, word_end) ==
        LineKind::CANDIDATE) {
      line_.push_back('\n');
      take(line_);
    }
  } else if (carry_ == Carry::CUT) {
    take(line_);
  }
  line_.clear();
  carry_ = Carry::NONE;
  space_end_ = 0;
  ++line_number_;
}

void LineFeeder::take(std::string_view line) {
  after_candidate_ = true;
  if (sink_->take(line, line_number_, word_)) stopped_ = true;
}

void LineFeeder::take_piece(const char* begin, const char* end) {
  if (carry_ == Carry::SKIP || carry_ == Carry::CUT) return;
  const auto size = static_cast<std::size_t>(end - begin);
  std::size_t word_end = 0;
  if (carry_ == Carry::NONE) {
    // Looked at in place first: most pieces are the start of a long line
    // that is no candidate.
    LineKind kind = classify_line(begin, size, false, space_end_, word_, word_end);
    if (kind == LineKind::NOT_CANDIDATE) {
      carry_ = Carry::SKIP;
      return;
    }
    line_.assign(begin, kind == LineKind::CANDIDATE
                            ? std::min(size, kept_length(begin, word_end) + 1)
                            : size);
    carry_ = Carry::KEEP;
  } else {
    line_.append(begin, size);
  }
  LineKind kind = classify_line(line_.data(), line_.size(), false, space_end_, word_, word_end);
  if (kind == LineKind::UNDECIDED && space_end_ > VRaySceneParser::MAX_VALUE_BYTES)
    kind = shorten_indent();
  if (kind == LineKind::NOT_CANDIDATE) {
    line_.clear();
    carry_ = Carry::SKIP;
  } else if (kind == LineKind::CANDIDATE && line_.size() > kept_length(line_.data(), word_end)) {
    line_.resize(kept_length(line_.data(), word_end));
    carry_ = Carry::CUT;
  }
}

// Keeps a long indent of a line fed in pieces short: its white space (all
// of it but a sequence cut by the piece's end) becomes one space, or one
// vertical tab where it holds more than spaces and tabs, which every
// pattern and the include rule read as they read the whole indent. An
// indent holding anything but white space makes the line no candidate.
LineKind LineFeeder::shorten_indent() {
  std::string_view indent(line_.data(), space_end_);
  indent.remove_suffix(utf8_incomplete_tail(indent));
  if (pattern_space_prefix(indent) != indent.size()) return LineKind::NOT_CANDIDATE;
  bool plain = indent.find_first_not_of(" \t") == std::string_view::npos;
  line_.replace(0, indent.size(), 1, plain ? ' ' : '\v');
  space_end_ -= indent.size() - 1;
  return LineKind::UNDECIDED;
}

// How much of a candidate line is kept at most: an opening quote (or the
// white space and quote of an include), the longest value and one byte
// more. The patterns find no more in the line's full length than in this
// start of it, and a longer value shows as one.
std::size_t LineFeeder::kept_length(const char* line, std::size_t word_end) const {
  std::size_t keep = word_end + 2 + VRaySceneParser::MAX_VALUE_BYTES;
  return line[space_end_] == '#' ? keep + MAX_INCLUDE_GAP : keep;
}

}  // namespace quillbarrow
