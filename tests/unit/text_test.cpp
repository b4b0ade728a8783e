/*
 * Checks the text helpers that read typed numbers, check and stream-check UTF-8, trim Unicode
 * white space, and escape control characters for display. The number parsers accept surrounding
 * Unicode space, a sign, and single underscores between digits. They reject hexadecimal, and
 * integer parsing also rejects exponents and values that overflow. UTF-8 checks report the byte
 * offset of the first bad sequence, and the streaming checker must report the same offset however
 * its input is cut into blocks.
 */
#include "quillbarrow/text/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace quillbarrow {
namespace {

// A value that overflows `long long` is refused, while the float parser below turns "1e400" into
// infinity. An underscore counts only between two digits, so "1__0", "_1" and "1_" all fail. The
// multi-byte sequences around "5" are treated as space.
TEST(Text, IntegersReadAsTyped) {
  struct Case {
    const char* text;
    std::optional<long long> value;
  };
  const Case cases[] = {
      {"7", 7},          {" 7 ", 7},         {"-3", -3},      {"+4", 4},
      {"1_000", 1000},   {"\xc2\xa0" "5\xe3\x80\x80", 5},   {"007", 7},
      {"", std::nullopt}, {" ", std::nullopt}, {"2.0", std::nullopt}, {"x", std::nullopt},
      {"1__0", std::nullopt}, {"_1", std::nullopt}, {"1_", std::nullopt}, {"0x10", std::nullopt},
      {"-", std::nullopt}, {"1e3", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_int_text(c.text), c.value) << c.text;
}

// Leading and trailing dots are allowed, but a lone "." is not, and an exponent needs digits on
// both sides. Infinity spellings and overflow give `HUGE_VAL`. "NaN" is checked on its own,
// because NaN never compares equal in the table.
TEST(Text, FloatsReadAsTyped) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  const Case cases[] = {
      {"2", 2.0},        {"-0.5", -0.5},        {".5", 0.5},        {"5.", 5.0},
      {"1e3", 1000.0},   {"+1E-2", 0.01},       {"1_000.5", 1000.5}, {" 12.5\t", 12.5},
      {"inf", HUGE_VAL}, {"-Infinity", -HUGE_VAL}, {"1e400", HUGE_VAL},
      {"", std::nullopt}, {"abc", std::nullopt}, {"1,5", std::nullopt}, {"0x10", std::nullopt},
      {"0x1p3", std::nullopt}, {".", std::nullopt}, {"e3", std::nullopt}, {"1e", std::nullopt},
      {"1_.5", std::nullopt}, {"infinit", std::nullopt}, {"nan1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_float_text(c.text), c.value) << c.text;
  auto nan = parse_float_text("NaN");
  ASSERT_TRUE(nan);
  EXPECT_TRUE(std::isnan(*nan));
}

// The offset points to the first byte of the bad sequence. A truncated sequence at the end
// therefore reports 0, not the place where the input ran out.
TEST(Text, Utf8Validation) {
  EXPECT_EQ(find_invalid_utf8("plain caf\xc3\xa9 \xf0\x9f\x98\x80"), std::nullopt);
  EXPECT_EQ(find_invalid_utf8("ab\xff"), 2u);
  EXPECT_EQ(find_invalid_utf8("\xc0\xaf"), 0u);          // overlong
  EXPECT_EQ(find_invalid_utf8("x\xed\xa0\x80"), 1u);     // surrogate
  EXPECT_EQ(find_invalid_utf8("\xe2\x82"), 0u);          // truncated
  EXPECT_EQ(find_invalid_utf8("\xf4\x90\x80\x80"), 0u);  // above U+10FFFF
}

// Fed in blocks of every size, the stream finds what the whole-text check
// finds, at the same offset, whether or not a block cuts the sequence.
TEST(Text, Utf8StreamAgreesWithTheWholeTextAtEveryCut) {
  // The last two texts end in a cut sequence, and the fifth has a cut sequence followed by an
  // ASCII byte. These are the cases where a block boundary could hide or move the error.
  const std::string texts[] = {
      "plain caf\xc3\xa9 \xf0\x9f\x98\x80 end", "ab\xff", "x\xed\xa0\x80",
      "ok \xe2\x82",  "\xe2\x82\x41 tail", "\xf4\x90\x80\x80", "\xe2\x82\xac\xc3",
  };
  for (const std::string& text : texts) {
    for (std::size_t block = 1; block <= text.size(); ++block) {
      Utf8Stream stream;
      std::optional<std::uint64_t> found;
      // Feeding stops at the first error. `finish` is needed to report a sequence still open when
      // the input ends.
      for (std::size_t at = 0; at < text.size() && !found; at += block)
        found = stream.feed(std::string_view(text).substr(at, block));
      if (!found) found = stream.finish();
      std::optional<std::uint64_t> expected;
      if (auto bad = find_invalid_utf8(text)) expected = *bad;
      EXPECT_EQ(found, expected) << text << ", block " << block;
    }
  }
}

// Only white space is trimmed from both ends: a zero-width character stays, and so does an invalid
// byte. Inner spaces are kept, and all-space text becomes empty.
TEST(Text, StripsUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(strip_unicode_space(" \t\x1c" "a b\xe2\x80\xa8\r\n"), "a b");
  EXPECT_EQ(strip_unicode_space("\xc2\xa0\xc3\xa9\xc2\xa0"), "\xc3\xa9");
  EXPECT_EQ(strip_unicode_space("\xe2\x80\x8b" "x"), "\xe2\x80\x8b" "x");  // zero-width space stays
  EXPECT_EQ(strip_unicode_space("   "), "");
  EXPECT_EQ(strip_unicode_space("\xff "), "\xff");
}

// Printable code points, including backslashes, pass through unchanged. CR, LF and tab become
// letter escapes, and other control bytes, NUL and DEL become lowercase "\x" hex. C1 controls and
// bytes that are not valid UTF-8 are escaped one byte at a time, so nothing reaches the terminal
// that could start an escape sequence.
TEST(Text, ControlCharactersAreShownEscaped) {
  struct Case {
    std::string text;
    std::string shown;
  };
  for (const Case& c : {
           Case{"caf\u00e9 \u65e5\u672c \U0001F600", "caf\u00e9 \u65e5\u672c \U0001F600"},
           Case{"C:\\data\\scene", "C:\\data\\scene"},
           Case{"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
           Case{"line\r\nfake\tline", "line\\r\\nfake\\tline"},
           Case{std::string("nul\0end", 7) + "\x7f", "nul\\x00end\\x7f"},
           // C1 controls (CSI is U+009B) as their UTF-8 bytes; U+00A0 is printable.
           Case{"\xc2\x9b" "31m \xc2\x85 \xc2\xa0", "\\xc2\\x9b31m \\xc2\\x85 \xc2\xa0"},
           // Bytes that are not UTF-8: a lone CSI byte, a cut sequence, an overlong form.
           Case{"\x9b" "1m \xe6\x97 \xc0\xaf", "\\x9b1m \\xe6\\x97 \\xc0\\xaf"},
       }) {
    EXPECT_EQ(escape_control(c.text), c.shown) << c.shown;
  }
}

}  // namespace
}  // namespace quillbarrow
