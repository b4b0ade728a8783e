#include "quillbarrow/scene/scene_chunks.hpp"
#include "quillbarrow/scene/scene_patterns.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <string_view>

namespace quillbarrow {
namespace {

bool is_break(char byte) { return byte == '\n' || byte == '\r'; }

// Up to 0x20 or from 0x80, line ends aside.
bool is_space(char byte) {
  const auto value = static_cast<unsigned char>(byte);
  return (value <= 0x20 || value >= 0x80) && !is_break(byte);
}

// Line ends in text[0, to): a CR LF is one.
std::uint64_t line_ends_before(const std::string& text, std::size_t to) {
  std::uint64_t count = 0;
  for (std::size_t i = 0; i < to; ++i)
    if (text[i] == '\r' || (text[i] == '\n' && (i == 0 || text[i - 1] != '\r'))) ++count;
  return count;
}

bool is_line_start(const std::string& text, std::size_t at) {
  if (at == 0) return true;
  if (!is_break(text[at - 1])) return false;
  return !(text[at - 1] == '\r' && at < text.size() && text[at] == '\n');
}

// Whether the line at `at` may be a candidate: its first two bytes past its
// leading white space begin a keyword or the include directive, and so do
// its first eight (as far as the word goes), or the text ends first.
bool may_be_candidate(const std::string& text, std::size_t at) {
  while (at < text.size() && is_space(text[at])) ++at;
  if (at + 1 >= text.size()) return true;
  const std::string pair = text.substr(at, 2);
  if (pair != "fi" && pair != "sh" && pair != "im" && pair != "an" && pair != "#i") return false;
  if (text.size() - at < 8) return true;
  return std::any_of(CANDIDATE_WORDS.begin(), CANDIDATE_WORDS.end(), [&](std::string_view word) {
    return std::string_view(text).substr(at).starts_with(word.substr(0, 8));
  });
}

// Checks what plain_run gives for `text` against the line-by-line rules.
void expect_sound_run(const std::string& text, const std::string& name) {
  const PlainRun run = plain_run(text.data(), text.data() + text.size());
  ASSERT_LE(run.line_start, run.bytes) << name;
  ASSERT_LE(run.bytes, text.size()) << name;
  EXPECT_TRUE(is_line_start(text, run.line_start)) << name;
  EXPECT_EQ(run.lines, line_ends_before(text, run.line_start)) << name;
  for (std::size_t at = 0; at < run.line_start; ++at) {
    if (is_line_start(text, at)) {
      EXPECT_FALSE(may_be_candidate(text, at)) << name << " at " << at;
    }
  }
  if (run.after_cr) {
    EXPECT_EQ(run.bytes, text.size()) << name;
    EXPECT_EQ(run.line_start, text.size()) << name;
    EXPECT_EQ(text.back(), '\r') << name;
    EXPECT_FALSE(run.line_goes_on) << name;
  } else if (run.line_goes_on) {
    EXPECT_EQ(run.bytes, text.size()) << name;
    EXPECT_EQ(text.find_first_of("\r\n", run.line_start), std::string::npos) << name;
    EXPECT_FALSE(may_be_candidate(text, run.line_start)) << name;
  } else {
    EXPECT_EQ(run.bytes, run.line_start) << name;
    // It stops at a line that may be a candidate, or one whose leading
    // white space reaches near the end, or near the end.
    std::size_t first = run.bytes;
    while (first < text.size() && is_space(text[first])) ++first;
    if (text.size() - first >= 128) {
      EXPECT_TRUE(may_be_candidate(text, run.bytes)) << name;
    }
  }
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(PlainRun, PassesOverTheLinesThatAreNoCandidates) {
  if (!plain_run_supported()) GTEST_SKIP() << "no 512-bit byte compares here";
  struct Case {
    const char* name;
    std::string text;
    PlainRun expected;
  };
  const std::string plain = repeated("  visible=1;\n}\n", 20);  // 300 bytes, 40 lines
  const Case cases[] = {
      {"every line plain", repeated("}\n", 32), {64, 64, 32, false, false}},
      {"a keyword line first", "  file=\"a.png\";\n" + plain, {0, 0, 0, false, false}},
      {"an include line first", "#include \"a\"\n" + plain, {0, 0, 0, false, false}},
      {"plain lines, then a keyword line", plain + "\t img_file=x\n" + plain,
       {300, 300, 40, false, false}},
      {"a letter after a non-ASCII byte", plain + "\xc2\xa0" "anim_end=1\n" + plain,
       {300, 300, 40, false, false}},
      {"a keyword's start inside a line is none", repeated("  x=fi sh #i\n", 20),
       {247, 247, 19, false, false}},
      {"lines that begin like a keyword for two bytes",
       repeated("  filter_blur=1;\n  shadows=1;\n  image=0;\n  animated=1;\n#if 1\n", 5),
       {244, 244, 20, false, false}},
      {"a keyword's first eight bytes", repeated("}\n", 4) + "  img_widthless=1\n" + plain,
       {8, 8, 4, false, false}},
      {"a first letter of a keyword that goes on otherwise",
       repeated("  fresnel=1;\n  faces=0;\n  smooth=1;\n  alpha=0;\n  interp=1;\n", 4),
       {190, 190, 16, false, false}},
      {"a long line that goes on", plain + "  vertices=" + std::string(500, 'F'),
       {811, 300, 40, true, false}},
      {"a long line that ends", plain + "  v=" + std::string(500, 'F') + "\n" + plain,
       {1060, 1060, 75, false, false}},
      {"a keyword cut by the chunk's end", repeated("}\n", 31) + " file=x\n" + plain,
       {62, 62, 31, false, false}},
      {"a keyword's first letter at the chunk's end", repeated("}\n", 31) + " fresnel=1;\n" + plain,
       {314, 314, 64, false, false}},
      {"CR LF is one line end", repeated("}\r\n", 30), {63, 63, 21, false, false}},
      {"a last CR", repeated("}\n", 31) + "}\r", {64, 64, 32, false, true}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plain_run(c.text.data(), c.text.data() + c.text.size()), c.expected) << c.name;
    expect_sound_run(c.text, c.name);
  }
}

TEST(PlainRun, AgreesWithTheLineByLineRulesOnRandomText) {
  if (!plain_run_supported()) GTEST_SKIP() << "no 512-bit byte compares here";
  // Mostly short plain lines; now and then a letter of a keyword's start, a
  // byte either side of 0x20 and 0x80, a CR, or a long run of one byte.
  const std::string rare = "\r\r\t\v\x1c\x1f!fsia#ihmn=\x7f\x80\xff";
  // Keywords, their first bytes, and words that begin like them.
  const std::string words[] = {"file=", "shader_file=", "img_width=", "anim_end=", "#include",
                               "fil", "filter=", "shadows=", "img_wid", "anim_en", "#includ"};
  std::mt19937 random(7);
  auto below = [&random](std::size_t n) {
    return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string text;
    const std::size_t size = 64 + below(400);
    while (text.size() < size) {
      const std::size_t pick = below(40);
      if (pick == 0) {
        text.append(64 + below(200), "F \x80"[below(3)]);
      } else if (pick < 4) {
        text += rare[below(rare.size())];
      } else if (pick < 6) {
        text += words[below(std::size(words))];
      } else {
        text += "}\n x"[below(4)];
      }
    }
    expect_sound_run(text, "round " + std::to_string(round));
    if (HasFailure()) return;
  }
}

TEST(LineEndAt, FindsTheFirstLfOrCrInOnePass) {
  if (!plain_run_supported()) GTEST_SKIP() << "no 512-bit byte compares here";
  // Every length up to three chunks and a tail, the end put at each place,
  // an LF, a CR or none.
  for (std::size_t size = 0; size <= 200; ++size) {
    for (const char* breaks : {"", "\n", "\r", "\r\n", "\n\r"}) {
      for (std::size_t at = 0; at <= size; ++at) {
        std::string text(size, 'x');
        text.insert(at, breaks);
        const char* begin = text.data();
        const char* found = line_end_at(begin, begin + text.size());
        const std::size_t expected = std::min(text.find_first_of("\r\n"), text.size());
        ASSERT_EQ(static_cast<std::size_t>(found - begin), expected)
            << "size " << size << ", break at " << at;
        if (*breaks == '\0') break;
      }
    }
  }
}

}  // namespace
}  // namespace quillbarrow
