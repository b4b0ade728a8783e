#pragma once
// The one JSON text form the tool writes: one line, ", " between items,
// ": " after keys, every non-ASCII character as \uXXXX (lower-case hex, UTF-16
// units), whole floats with ".0", other floats in their shortest round-trip
// digits with the exponent written as 1e-05 / 1e+16.

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillbarrow {

// JSON values whose objects keep insertion order.
using Json = nlohmann::ordered_json;

// How deep JSON read from outside may nest. The tool's own documents nest a
// few levels; walking a value much deeper (copying, comparing, writing it)
// would recurse past the stack.
inline constexpr std::size_t MAX_JSON_DEPTH = 256;

// `text` read as JSON. Throws nlohmann's parse_error when it is not JSON or
// nests arrays and objects deeper than MAX_JSON_DEPTH, and its out_of_range
// for a number too large for a double.
Json parse_json(std::string_view text);

// `value` in the tool's JSON text form. Throws nlohmann's type_error for a
// string that is not valid UTF-8.
std::string to_json_text(const Json& value);
// As to_json_text, appending the text to `out`.
void append_json_text(const Json& value, std::string& out);

// The shortest decimal text that reads back as `value`: fixed form with at
// least one digit after the point when the decimal exponent is in [-4, 16),
// scientific form otherwise ("1e-05", "1.5e+16"); "inf", "-inf", "nan".
std::string format_float(double value);

}  // namespace quillbarrow
