/*
 * Reads the scene patterns by hand. pattern_value measures the line's leading white space with
 * pattern_space_prefix, which decodes non-ASCII bytes for is_pattern_space, then checks the
 * keyword and takes a digit run or a path, using quote_at to find where the path ends.
 */
#include "quillbarrow/scene/scene_patterns.hpp"

#include <bit>
#include <cstdint>
#include <cstring>

#include "quillbarrow/text/text.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quillbarrow {

namespace {

// Where the first quote (" or ') in [pos, end) of `text` is, or end; 16
// bytes at a time where the processor has SSE2, else eight.
std::size_t quote_at(std::string_view text, std::size_t pos) {
#if defined(__SSE2__)
  if (text.size() - pos >= 16) {
    const __m128i double_quote = _mm_set1_epi8('"');
    const __m128i single_quote = _mm_set1_epi8('\'');
    auto quotes_at = [&](std::size_t at) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + at));
      return static_cast<unsigned>(_mm_movemask_epi8(
          _mm_or_si128(_mm_cmpeq_epi8(bytes, double_quote), _mm_cmpeq_epi8(bytes, single_quote))));
    };
    for (; text.size() - pos > 16; pos += 16) {
      if (const unsigned quotes = quotes_at(pos)) return pos + static_cast<std::size_t>(std::countr_zero(quotes));
    }
    // The last 16 bytes, those before `pos` left out.
    const std::size_t last = text.size() - 16;
    // The loop stops with 1 to 16 bytes left, and one load of the last 16 bytes covers them; the
    // shift drops the bytes already checked. With 40 bytes from 0, pos stops at 32 and last is 24,
    // so a shift of 8 makes bit 0 stand for byte 32.
    const unsigned quotes = quotes_at(last) >> (pos - last);
    return quotes != 0 ? pos + static_cast<std::size_t>(std::countr_zero(quotes)) : text.size();
  }
#endif
  constexpr std::uint64_t ONES = 0x0101010101010101;
  constexpr std::uint64_t LOWS = 0x7F7F7F7F7F7F7F7F;
  // Bit 7 of each byte of `word` that is zero, and of no other byte.
  auto zero_bytes = [](std::uint64_t word) { return ~(((word & LOWS) + LOWS) | word | LOWS); };
  for (; pos + 8 <= text.size(); pos += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, 8);
    // XOR turns each byte equal to the quote into zero. zero_bytes is exact: (b & 0x7F) + 0x7F is
    // at most 0xFE, so no carry reaches the next byte.
    const std::uint64_t quotes = zero_bytes(word ^ (ONES * '"')) | zero_bytes(word ^ (ONES * '\''));
    // The first flagged byte in memory order is the first quote.
    if (quotes != 0) {
      const int bit = std::endian::native == std::endian::little ? std::countr_zero(quotes)
                                                                  : std::countl_zero(quotes);
      // The flag is bit 7 of byte i, which gives 8i+7 trailing zeros on little-endian and 8i
      // leading zeros on big-endian; dividing by 8 yields i in both cases.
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
    // An ASCII byte is decided on its own; the other white space (U+0085 and above) is multi-byte,
    // so it must be decoded.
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
  // \s+ needs at least one character, so a line with no leading white space fails. For `
  // file="a.png"`, space is 2 and the value runs from 8, after the quote, up to the quote at 13,
  // giving a.png.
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
