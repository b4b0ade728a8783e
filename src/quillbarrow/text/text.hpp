#pragma once
// Small text helpers shared by the command line, the questions and the job
// files: UTF-8 checks, Unicode white space, and reading numbers the way the
// tool's users expect from its option values and typed answers.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quillbarrow {

// Length of the UTF-8 sequence that the byte `lead` begins: 1 for ASCII,
// 2 to 4 for a lead byte, 0 for a byte that begins no sequence (a
// continuation byte, 0xC0, 0xC1, 0xF5 and above).
constexpr std::size_t utf8_sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Bytes at the end of `text` (at most 3) that begin a UTF-8 sequence whose
// remaining bytes are not in `text`: the text up to them can be checked on
// its own, and they with what follows.
std::size_t utf8_incomplete_tail(std::string_view text);

// Offset of the first byte that does not begin a well-formed UTF-8 sequence
// (overlong forms, surrogates and code points above U+10FFFF refused), or
// nothing when the whole text is valid.
std::optional<std::size_t> find_invalid_utf8(std::string_view text);

// Decodes the UTF-8 sequence at `text[pos]`: returns its length and sets
// `code_point`, or returns 0 when no well-formed sequence begins there.
std::size_t decode_utf8(std::string_view text, std::size_t pos, char32_t& code_point);

// Checks text as UTF-8 that arrives in blocks: a sequence cut by the end of
// one block is finished with the next. Offsets count from the first block.
class Utf8Stream {
 public:
  // The offset of the first byte that begins no well-formed sequence, once
  // one is found in `block`.
  std::optional<std::uint64_t> feed(std::string_view block);
  // The offset of a sequence left unfinished by the last block, if any.
  std::optional<std::uint64_t> finish() const;
  // Goes on from `offset`, where a sequence begins, as if the blocks before
  // ended there.
  void restart_at(std::uint64_t offset);

 private:
  std::uint64_t offset_ = 0;  // offset of the next block's first byte
  std::array<char, 4> held_{};
  std::size_t held_size_ = 0;
  std::uint64_t held_offset_ = 0;
};

// `text` as it may safely reach a terminal: every control character (C0,
// DEL and the C1 range U+0080..U+009F) and every byte that is not part of
// well-formed UTF-8 becomes a visible escape: \n, \r and \t by name, any
// other byte as \xNN (lower-case hex, one per byte of the sequence).
// Printable UTF-8 stays as it is, so text from the agent or from files
// cannot move the cursor, recolour the terminal or fake a line.
std::string escape_control(std::string_view text);

// `text` with the ASCII capitals A to Z in lower case; every other byte as
// it is.
std::string ascii_lower(std::string_view text);

// True for the characters that count as white space in the Unicode sense:
// \t \n \v \f \r, U+001C..U+001F, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F and U+3000.
bool is_unicode_space(char32_t code_point);

// `text` without the Unicode white space at both ends. Bytes that are not
// valid UTF-8 are never taken as white space.
std::string_view strip_unicode_space(std::string_view text);

// A decimal integer: white space around it, an optional sign, digits with
// single underscores between them. No point, no exponent, no hex. Nothing
// when the text is not such an integer or does not fit in 64 bits.
std::optional<long long> parse_int_text(std::string_view text);

// A decimal floating-point number: white space around it, an optional sign,
// then digits with an optional point and fraction (or a point and a
// fraction), an optional exponent, single underscores between digits; or
// inf, infinity or nan in any letter case. Never hex.
std::optional<double> parse_float_text(std::string_view text);

// The pieces one after another. Generated texts are built with it rather
// than with `"text" + std::string`, whose inlined insert GCC 12 at -O2 and
// above mistakes for an overlapping copy (-Wrestrict).
std::string concat(std::initializer_list<std::string_view> pieces);

}  // namespace quillbarrow
