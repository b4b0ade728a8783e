#pragma once
// The seven start-of-line patterns of a scene, read by hand.
//
// Each pattern (VRaySceneParser::*_regex) is anchored at the line's start:
// white space (\s+ as a Unicode-aware engine reads it), a keyword, "=", and
// a value. The keyword begins with a letter that is no white space, so \s+
// takes exactly the line's whole leading run of white space, and no
// backtracking can change where the keyword stands. For a path, an opening
// quote is taken if there is one, and the value is the longest run of bytes
// that are no quotes after it, at least one byte: were that run empty, not
// taking the quote would leave the value to begin at the quote, which fails
// too. For a number, the value is the longest run of ASCII digits, at least
// one. The closing `["']?` takes nothing from the value. So the value of a
// match is found with one pass over the line, and tests and the fuzzer
// check it against the patterns themselves.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quillbarrow {

// The patterns, in the order the rules try them.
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

// What a candidate line may begin with after its white space: the seven
// keywords with their "=" in PatternIndex order, then the include
// directive (at INCLUDE_WORD).
inline constexpr std::array<std::string_view, PATTERN_COUNT + 1> CANDIDATE_WORDS = {
    "file=",     "shader_file=", "img_file=",   "anim_start=",
    "anim_end=", "img_width=",   "img_height=", "#include"};
inline constexpr std::size_t INCLUDE_WORD = PATTERN_COUNT;

// True for the patterns whose value is a path, false for the numbers.
constexpr bool is_path_pattern(PatternIndex index) { return index <= IMG_FILE; }

// Whether the code point is white space to the patterns' \s: \t \n \v \f
// \r, space, U+0085, U+00A0, U+1680, U+180E, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F and U+3000.
bool is_pattern_space(char32_t code_point);

// Bytes of the run of white space (to the patterns) that `text` begins with;
// a sequence that is cut short or not well-formed ends it.
std::size_t pattern_space_prefix(std::string_view text);

// The value of pattern `index` in `line` (with its LF, if it has one), or
// nothing when the pattern does not match it.
std::optional<std::string_view> pattern_value(PatternIndex index, std::string_view line);

}  // namespace quillbarrow
