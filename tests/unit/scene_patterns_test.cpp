/*
 * Checks the hand-written pattern readers against PCRE2. The seven parser patterns are compiled
 * with UTF, UCP and ANCHORED. For fixed and random lines, pattern_value must return exactly what
 * each compiled pattern's "val" group captures. Separately, is_pattern_space and
 * pattern_space_prefix must agree with PCRE2's \s for each code point in the first two planes.
 */
#include "quillbarrow/scene/scene_patterns.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "quillbarrow/scene/vrscene_parser.hpp"
#include "quillbarrow/text/regex.hpp"

namespace quillbarrow {
namespace {

// Encodes a code point as one to four UTF-8 bytes, taking the branch by range. For example, 0x7FF
// still takes two bytes and 0x800 takes three.
std::string utf8_of(char32_t code_point) {
  std::string out;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
  return out;
}

// The seven patterns as PCRE2 compiles them.
std::vector<Regex> compiled_patterns() {
  std::vector<Regex> patterns;
  // The order must follow PatternIndex, because expect_as_pcre2 pairs patterns[i] with index i.
  for (const char* source :
       {VRaySceneParser::file_path_regex, VRaySceneParser::shader_file_path_regex,
        VRaySceneParser::img_file_regex, VRaySceneParser::anim_start_regex,
        VRaySceneParser::anim_end_regex, VRaySceneParser::img_width_regex,
        VRaySceneParser::img_height_regex})
    patterns.emplace_back(source, PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED);
  return patterns;
}

// Expects the hand reading of every pattern to find what PCRE2 finds in
// `line`.
void expect_as_pcre2(std::vector<Regex>& patterns, const std::string& line) {
  for (std::size_t i = 0; i < PATTERN_COUNT; ++i) {
    const auto index = static_cast<PatternIndex>(i);
    // Both sides must agree on whether there is a value at all, and on its exact bytes when there
    // is one.
    EXPECT_EQ(pattern_value(index, line), patterns[i].group(line, "val"))
        << "pattern " << i << " on \"" << line << "\"";
  }
}

TEST(ScenePatterns, WhiteSpaceIsWhatThePatternsTakeForIt) {
  Regex space(R"(\s)", PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED);
  // Every code point of the first two planes: all white space lies in the first.
  for (char32_t code_point = 0; code_point < 0x20000; ++code_point) {
    // Surrogates have no valid UTF-8 form, so they are skipped rather than encoded.
    if (code_point >= 0xD800 && code_point <= 0xDFFF) continue;
    const std::string text = utf8_of(code_point);
    ASSERT_EQ(is_pattern_space(code_point), space.matches(text)) << std::hex << static_cast<std::uint32_t>(code_point);
    // A white-space code point must be taken up in full by its encoded width, and any other code
    // point must give zero.
    ASSERT_EQ(pattern_space_prefix(text), is_pattern_space(code_point) ? text.size() : 0)
        << std::hex << static_cast<std::uint32_t>(code_point);
  }
}

TEST(ScenePatterns, ValuesAreWhatThePatternsFind) {
  std::vector<Regex> patterns = compiled_patterns();
  // Edge lines: no value, unclosed or mixed quotes, multibyte leading bytes, wrong case, a space
  // before the equals sign, an oversized number, no line end, and an empty line.
  const std::string lines[] = {
      " file=\"C:\\tex\\wood.jpg\";\n", "file=a\n", " file=\n", " file=", " file=\"\n",
      " file=\"\"\n", " file=''x\n", " file='a\"b'\n", " file=\"a\n", "\t\tfile=a b c;\n",
      " \xc2\xa0 file=x\n", "\xe1\xa0\x8e" "file=x\n", "\x1c" "file=x\n", "\xc2\x85" "file=x\n",
      "\xe3\x80\x80shader_file=s\n", " img_file='o.exr'\n", " Img_file=o\n", " file =x\n",
      " anim_start=0012;\n", " anim_start=\n", " anim_start=x1\n", " anim_end=99999999999999999999\n",
      " img_width=\xd9\xa3\n", " img_height=7", "\n", "", "  \n", " files=x\n",
      " file=\xf0\x9f\x8e\xa8\n", "\v\f\r file='\n"};
  for (const std::string& line : lines) expect_as_pcre2(patterns, line);
}

TEST(ScenePatterns, RandomLinesAreReadAsThePatternsReadThem) {
  std::vector<Regex> patterns = compiled_patterns();
  const std::vector<std::string> pieces = {
      " ",     "\t",    "\v",     "\xc2\xa0", "\xe2\x80\x80", "\xe1\xa0\x8e", "\x1c", "x",
      "\"",    "'",     "=",      "0",        "7",            "\xd9\xa3",     "\n",   "\r",
      "file=", "img_",  "anim_",  "start=",   "end=",         "width=",       "height=",
      "shader_file=",   "img_file=", "\xc3\xa9", ";"};
  // A fixed seed makes every run build the same 20,000 lines, so a failure can be reproduced.
  std::mt19937 random(11);
  std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
  std::uniform_int_distribution<int> length(0, 8);
  for (int round = 0; round < 20000; ++round) {
    std::string line;
    for (int i = length(random); i > 0; --i) line += pieces[pick(random)];
    expect_as_pcre2(patterns, line);
    // Stopping at the first failure keeps the output to a single mismatching line.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace quillbarrow
