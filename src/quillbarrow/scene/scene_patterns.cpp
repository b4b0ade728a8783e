#include "quillbarrow/scene/scene_patterns.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "quillbarrow/text/text.hpp"

namespace quillbarrow {

namespace {

// Where the first quote (" or ') in [pos, end) of `text` is, or end; eight
// bytes at a time.
std::size_t quote_at(std::string_view text, std::size_t pos) {
  constexpr std::uint64_t ONES = 0x0101010101010101;
  constexpr std::uint64_t LOWS = 0x7F7F7F7F7F7F7F7F;
  // Bit 7 of each byte of `word` that is zero, and of no other byte.
  auto zero_bytes = [](std::uint64_t word) { return ~(((word & LOWS) + LOWS) | word | LOWS); };
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, 8);
    const std::uint64_t quotes = zero_bytes(word ^ (ONES * '"')) | zero_bytes(word ^ (ONES * '\''));
    // The first flagged byte in memory order is the first quote.
    if (quotes != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(quotes)
                                                                  : std::countl_zero(quotes);
      return pos + static_cast<std::size_t>(bit) / 8;
    }
  }
  while (pos < text.size() && text[pos] != '"' && text[pos] != '\'') ++pos;
  return pos;
}

}  // namespace

bool is_pattern_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         c == 0x180E || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::size_t pattern_space_prefix(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (byte < 0x80) {
      if (byte != 0x20 && (byte < 0x09 || byte > 0x0D)) break;
      ++pos;
      continue;
    }
    char32_t code_point = 0;
    const std::size_t length = decode_utf8(text, pos, code_point);
    if (length == 0 || !is_pattern_space(code_point)) break;
    pos += length;
  }
  return pos;
}

std::optional<std::string_view> pattern_value(PatternIndex index, std::string_view line) {
  const std::size_t space = pattern_space_prefix(line);
  const std::string_view word = CANDIDATE_WORDS[index];
  if (space == 0 || line.substr(space, word.size()) != word) return std::nullopt;
  std::size_t begin = space + word.size();
  std::size_t end = begin;
  if (is_path_pattern(index)) {
    if (begin < line.size() && (line[begin] == '"' || line[begin] == '\'')) ++begin;
    end = quote_at(line, begin);
  } else {
    while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
  }
  if (end == begin) return std::nullopt;
  return line.substr(begin, end - begin);
}

}  // namespace quillbarrow
