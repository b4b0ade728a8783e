/*
 * Checks the JSON text writer and parser against exact strings: format_float's spelling of
 * doubles, to_json_text's one-line layout with ", " and ": " separators and ASCII-only escapes,
 * and parse_json's refusal of nesting past MAX_JSON_DEPTH. Any change to spacing, key order,
 * escaping or float spelling shows up as a string mismatch here.
 */
#include "quillbarrow/text/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>

namespace quillbarrow {
namespace {

// Pairs a double with the exact text format_float must give for it.
struct FloatCase {
  double value;
  const char* text;
};

TEST(FormatFloat, ShortestFormWithPythonExponentStyle) {
  // Fixed notation holds from 0.0001 up to just below 1e16; outside that range exponent form is
  // used, with a sign and at least two digits (1e-05, 1e+16) or three when needed (1e+100).
  // Integral values keep ".0" and -0.0 keeps its sign. The digits are the fewest that give the
  // value back: 0.1 stays "0.1", while 0.30000000000000004 needs all of its digits.
  const FloatCase cases[] = {
      {25.0, "25.0"},
      {-3.0, "-3.0"},
      {-12.5, "-12.5"},
      {-0.5, "-0.5"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {1.5e-7, "1.5e-07"},
      {1e15, "1000000000000000.0"},
      {9999999999999998.0, "9999999999999998.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {1e100, "1e+100"},
      {1700000000.25, "1700000000.25"},
      {1700000000.0, "1700000000.0"},
      {0.30000000000000004, "0.30000000000000004"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  // Streaming c.text names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(format_float(c.value), c.text) << c.text;
}

TEST(JsonText, OneLineWithSpacedSeparatorsAndAsciiEscapes) {
  Json value = Json::object();
  value["b"] = 1;
  // 25.0 is a double and -3 an integer, and the expected text keeps them apart: "25.0" against
  // "-3".
  value["a"] = Json::array({25.0, -3, 0.5, 1e-05, true, nullptr});
  value["caf\xc3\xa9"] = "tab\there \"q\" back\\slash \xf0\x9f\x98\x80 \x7f";
  value["empty"] = Json::object();
  value["list"] = Json::array();
  EXPECT_EQ(to_json_text(value),
            R"({"b": 1, "a": [25.0, -3, 0.5, 1e-05, true, null], "caf\u00e9": )"
            R"("tab\there \"q\" back\\slash \ud83d\ude00 \u007f", "empty": {}, "list": []})");
}

TEST(JsonText, EachByteThatNeedsEscapingIsEscapedAlone) {
  // Plain text is written as it stands; one byte that needs escaping among
  // plain ones takes the escaping.
  const std::pair<std::string, std::string> cases[] = {
      {"", R"("")"},
      {" plain ~", R"(" plain ~")"},
      {"a\x7f", R"("a\u007f")"},
      {"a\x1f", R"("a\u001f")"},
      {"a\"b", R"("a\"b")"},
      {"a\\b", R"("a\\b")"},
      {"a\nb", R"("a\nb")"},
      {"caf\xc3\xa9", R"("caf\u00e9")"},
  };
  for (const auto& [text, written] : cases) EXPECT_EQ(to_json_text(Json(text)), written) << written;
}

TEST(JsonText, NonFiniteFloatsAsPythonWritesThem) {
  Json value = Json::array({std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(), std::nan("")});
  // Inside JSON text non-finite doubles become the bare words Infinity, -Infinity and NaN, which
  // differ from format_float's inf and nan.
  EXPECT_EQ(to_json_text(value), "[Infinity, -Infinity, NaN]");
}

TEST(ParseJson, NestingIsBoundedAtMaxJsonDepth) {
  const auto nested = [](std::size_t depth, char open, char close) {
    return std::string(depth, open) + std::string(depth, close);
  };
  // Arrays and objects alike, at the bound and one past it; brackets inside
  // strings do not count.
  EXPECT_EQ(parse_json(nested(MAX_JSON_DEPTH, '[', ']')).dump().size(), 2 * MAX_JSON_DEPTH);
  // One level past the bound fails with Json::parse_error rather than returning a value.
  EXPECT_THROW(parse_json(nested(MAX_JSON_DEPTH + 1, '[', ']')), Json::parse_error);
  std::string objects;
  for (std::size_t i = 0; i < MAX_JSON_DEPTH; ++i) objects += R"({"a": )";
  // The innermost value is a string full of brackets, so MAX_JSON_DEPTH objects parse, and one
  // extra enclosing array then tips the depth over the bound.
  objects += R"("[[[[")" + std::string(MAX_JSON_DEPTH, '}');
  EXPECT_NO_THROW(parse_json(objects));
  EXPECT_THROW(parse_json("[" + objects + "]"), Json::parse_error);
  // Far past the bound: refused, not a crash.
  EXPECT_THROW(parse_json(nested(100000, '[', ']')), Json::parse_error);
  // Truncated input fails with the same exception type.
  EXPECT_THROW(parse_json("{"), Json::parse_error);
}

}  // namespace
}  // namespace quillbarrow
