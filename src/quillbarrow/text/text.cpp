/*
 * Byte-level text helpers: UTF-8 decoding and checking (of a whole string, or of a stream fed
 * block by block), escaping of control characters, trimming of Unicode white space, and strict
 * reading of integer and float text that allows underscores between digits. Utf8Stream holds at
 * most one sequence cut off by a block's end, together with the absolute offset where it began. An
 * invalid sequence that spans two blocks is therefore reported at its first byte.
 */
#include "quillbarrow/text/text.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace quillbarrow {

namespace {

// Drops underscores that stand between two digits; nothing when an
// underscore stands anywhere else or two stand together.
std::optional<std::string> without_digit_underscores(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // E.g. "1_000" gives "1000"; "_1", "1_" and "1__0" give nothing, since the second underscore
    // of "1__0" has no digit before it.
    if (c == '_') {
      bool digit_before = i > 0 && std::isdigit(static_cast<unsigned char>(text[i - 1]));
      bool digit_after =
          i + 1 < text.size() && std::isdigit(static_cast<unsigned char>(text[i + 1]));
      if (!digit_before || !digit_after) return std::nullopt;
      continue;
    }
    out += c;
  }
  return out;
}

bool equals_lower(std::string_view text, std::string_view word) {
  return text.size() == word.size() &&
         std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
           // Only `text` is folded, so `word` must be lower case.
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

}  // namespace

std::size_t utf8_incomplete_tail(std::string_view text) {
  // Looks up to 3 bytes back for the lead of a sequence cut off by the end. Text ending in E2 82
  // finds the 3-byte lead at back 2, so 2 bytes are held. A complete last sequence, an invalid
  // lead, or no lead within 3 bytes gives 0.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;
    std::size_t length = std::max<std::size_t>(utf8_sequence_length(byte), 1);
    return length > back ? back : 0;
  }
  return 0;
}

std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char lead = byte(pos);
  // The smallest code point each length may carry (shorter forms are
  // overlong), and the bits of the lead byte that belong to it.
  static constexpr char32_t MINIMUM[] = {0, 0, 0x80, 0x800, 0x10000};
  static constexpr unsigned char LEAD_BITS[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  std::size_t length = utf8_sequence_length(lead);
  if (length == 0) return 0;
  // For the 3-byte lead E2, 0xE2 & 0x0F gives 2 as the first bits of the code point.
  code_point = lead & LEAD_BITS[length];
  if (length == 1) return 1;
  if (pos + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return 0;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  // Overlong forms, values past U+10FFFF and UTF-16 surrogates are refused: C0 80 decodes to 0,
  // which is below MINIMUM[2].
  if (code_point < MINIMUM[length] || code_point > 0x10FFFF ||
      (code_point >= 0xD800 && code_point <= 0xDFFF))
    return 0;
  return length;
}

std::optional<std::uint64_t> Utf8Stream::feed(std::string_view block) {
  std::size_t pos = 0;
  if (held_size_ > 0) {
    std::size_t length = utf8_sequence_length(static_cast<unsigned char>(held_[0]));
    // Finishes a sequence held over from the last block using this block's leading continuation
    // bytes.
    while (held_size_ < length && pos < block.size()) {
      // A byte that continues no sequence leaves the held one unfinished:
      // told at once, before a line end after it is taken as text.
      if ((static_cast<unsigned char>(block[pos]) & 0xC0) != 0x80) return held_offset_;
      held_[held_size_++] = block[pos++];
    }
    // Still short because the block ran out: the whole block is counted and the bytes stay held.
    if (held_size_ < length) {
      offset_ += block.size();
      return std::nullopt;
    }
    char32_t ignored = 0;
    // A completed but invalid sequence is reported where it began, which may be in the earlier
    // block.
    if (decode_utf8(std::string_view(held_.data(), held_size_), 0, ignored) != length)
      return held_offset_;
    held_size_ = 0;
  }
  std::string_view rest = block.substr(pos);
  std::size_t tail = utf8_incomplete_tail(rest);
  std::string_view whole = rest.substr(0, rest.size() - tail);
  // The vector validator passes most blocks at memory speed; only a block
  // it refuses is walked byte by byte, which reads UTF-8 alike, for the
  // offset.
  if (!simdjson::validate_utf8(whole.data(), whole.size()))
    return offset_ + pos + find_invalid_utf8(whole).value_or(0);
  if (tail > 0) {
    // Cut by the block's end: decided once the next block brings the rest.
    held_size_ = tail;
    rest.substr(whole.size()).copy(held_.data(), held_size_);
    held_offset_ = offset_ + pos + whole.size();
  }
  offset_ += block.size();
  return std::nullopt;
}

// Counts offsets from `offset` and drops any held bytes, so the next block is taken as starting a
// fresh sequence there.
void Utf8Stream::restart_at(std::uint64_t offset) {
  offset_ = offset;
  held_size_ = 0;
}

std::optional<std::uint64_t> Utf8Stream::finish() const {
  // Bytes still held when input ends form a sequence that the end cut off.
  if (held_size_ > 0) return held_offset_;
  return std::nullopt;
}

std::optional<std::size_t> find_invalid_utf8(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Fast path over ASCII runs.
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    char32_t code_point;
    std::size_t length = decode_utf8(text, pos, code_point);
    if (length == 0) return pos;
    pos += length;
  }
  return std::nullopt;
}

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

std::string escape_control(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  const auto escape_bytes = [&](std::size_t pos, std::size_t length) {
    for (std::size_t i = pos; i < pos + length; ++i) {
      const auto byte = static_cast<unsigned char>(text[i]);
      if (byte == '\n') {
        out += "\\n";
      } else if (byte == '\r') {
        out += "\\r";
      } else if (byte == '\t') {
        out += "\\t";
      } else {
        out += "\\x";
        out += HEX[byte >> 4];
        out += HEX[byte & 0xF];
      }
    }
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto byte = static_cast<unsigned char>(text[pos]);
    // Printable ASCII is copied as it is; every other byte is decoded to choose how to write it.
    if (byte >= 0x20 && byte < 0x7F) {
      out += text[pos++];
      continue;
    }
    char32_t code_point = 0;
    std::size_t length = byte < 0x80 ? 1 : decode_utf8(text, pos, code_point);
    if (length == 0) {
      escape_bytes(pos, 1);
      ++pos;
    } else if (byte < 0x80 || code_point <= 0x9F) {
      escape_bytes(pos, length);
      pos += length;
    } else {
      out.append(text.substr(pos, length));
      pos += length;
    }
  }
  return out;
}

bool is_unicode_space(char32_t c) {
  // Besides tab through carriage return and space, this counts 0x1C-0x1F, NEL, no-break space and
  // the Unicode space separators.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 ||
         c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view strip_unicode_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t code_point;
    std::size_t length = decode_utf8(text, begin, code_point);
    if (length == 0 || !is_unicode_space(code_point)) break;
    begin += length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    // Steps back over at most 3 continuation bytes. If the bytes from there to `end` are not one
    // valid sequence, trimming stops.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    char32_t code_point;
    std::size_t length = decode_utf8(text, start, code_point);
    if (length != end - start || !is_unicode_space(code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::optional<long long> parse_int_text(std::string_view text) {
  auto cleaned = without_digit_underscores(strip_unicode_space(text));
  if (!cleaned || cleaned->empty()) return std::nullopt;
  std::string_view body = *cleaned;
  // E.g. " +1_000 " becomes "+1000" and reads as 1000. A lone sign, any other character, or a
  // value past long long's range gives nothing.
  std::size_t digits_start = (body[0] == '+' || body[0] == '-') ? 1 : 0;
  if (digits_start == body.size()) return std::nullopt;
  for (std::size_t i = digits_start; i < body.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(body[i]))) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long value = std::strtoll(cleaned->c_str(), &end, 10);
  if (errno == ERANGE) return std::nullopt;
  return value;
}

std::optional<double> parse_float_text(std::string_view text) {
  auto cleaned = without_digit_underscores(strip_unicode_space(text));
  if (!cleaned || cleaned->empty()) return std::nullopt;
  std::string_view body = *cleaned;
  bool negative = false;
  std::string_view rest = body;
  if (rest[0] == '+' || rest[0] == '-') {
    negative = rest[0] == '-';
    rest.remove_prefix(1);
  }
  // Matched case-insensitively after an optional sign: "-INF" gives -HUGE_VAL, and "-nan" gives a
  // NaN with the sign bit set.
  if (equals_lower(rest, "inf") || equals_lower(rest, "infinity"))
    return negative ? -HUGE_VAL : HUGE_VAL;
  if (equals_lower(rest, "nan")) return negative ? -std::nan("") : std::nan("");

  // digits [. digits] | . digits, then [e|E [sign] digits]
  std::size_t i = 0;
  auto digit_run = [&]() {
    std::size_t start = i;
    while (i < rest.size() && std::isdigit(static_cast<unsigned char>(rest[i]))) ++i;
    return i - start;
  };
  std::size_t integer_digits = digit_run();
  std::size_t fraction_digits = 0;
  if (i < rest.size() && rest[i] == '.') {
    ++i;
    fraction_digits = digit_run();
  }
  // A lone "." or empty text after the sign is no number; ".5" and "1." are numbers.
  if (integer_digits == 0 && fraction_digits == 0) return std::nullopt;
  if (i < rest.size() && (rest[i] == 'e' || rest[i] == 'E')) {
    ++i;
    if (i < rest.size() && (rest[i] == '+' || rest[i] == '-')) ++i;
    if (digit_run() == 0) return std::nullopt;
  }
  // Anything left over, as in "1.5x" or "1 2", refuses the whole text.
  if (i != rest.size()) return std::nullopt;
  // The text is now plain decimal, which strtod reads exactly.
  return std::strtod(cleaned->c_str(), nullptr);
}


// Joins the pieces in order; no pieces give an empty string.
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string out;
  for (std::string_view piece : pieces) out += piece;
  return out;
}

}  // namespace quillbarrow
