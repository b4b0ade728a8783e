/*
 * Writes Json values in the tool's one-line text form by walking them recursively. Strings that
 * need escaping, and scalars other than floats, go through nlohmann's dump; floats go through
 * format_float. Reading JSON goes through nlohmann's parser, with a callback that refuses nesting
 * past MAX_JSON_DEPTH.
 */
#include "quillbarrow/text/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace quillbarrow {

namespace {

void write_string(const std::string& text, std::string& out) {
  // Printable ASCII but the quote and the backslash stands as it is, as in
  // nlohmann's escaping; the rest takes that escaping, with ensure_ascii:
  // \uXXXX in lower-case hex.
  const bool plain = std::all_of(text.begin(), text.end(), [](char c) {
    return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\';
  });
  if (plain) {
    out += '"';
    out += text;
    out += '"';
  } else {
    out += Json(text).dump(-1, ' ', true);
  }
}

void write_float(double value, std::string& out) {
  if (std::isnan(value)) {
    // NaN and the infinities are written as these bare words rather than the lower-case ones
    // format_float returns.
    out += "NaN";
  } else if (std::isinf(value)) {
    out += value < 0 ? "-Infinity" : "Infinity";
  } else {
    out += format_float(value);
  }
}

void write(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      // items() runs in ordered_json's insertion order, so keys come out in the order they were
      // added.
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        write_string(key, out);
        out += ": ";
        write(member, out);
      }
      out += '}';
      break;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ", ";
        first = false;
        write(item, out);
      }
      out += ']';
      break;
    }
    case Json::value_t::string:
      write_string(value.get_ref<const std::string&>(), out);
      break;
    case Json::value_t::number_float:
      write_float(value.get<double>(), out);
      break;
    default:
      // null, booleans, integers and binary: nlohmann's form is ours.
      out += value.dump();
      break;
  }
}

}  // namespace

Json parse_json(std::string_view text) {
  // The parser itself keeps its nesting on the heap; the callback sees each
  // array and object as it opens, at the depth of its parent.
  const Json::parser_callback_t bound = [](int depth, Json::parse_event_t event, Json&) {
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        static_cast<std::size_t>(depth) >= MAX_JSON_DEPTH) {
      // Throwing from the callback ends the parse. The top container opens at depth 0, so 256
      // levels pass and a 257th, opening at depth 256, is refused.
      throw Json::parse_error::create(
          112, 0, "arrays and objects nested deeper than " + std::to_string(MAX_JSON_DEPTH),
          nullptr);
    }
    return true;
  };
  return Json::parse(text, bound);
}

std::string to_json_text(const Json& value) {
  std::string out;
  write(value, out);
  return out;
}

void append_json_text(const Json& value, std::string& out) { write(value, out); }

std::string format_float(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";

  // Shortest round-trip digits and the decimal exponent, from the scientific
  // form: "-d.ddde+XX".
  char buffer[64];
  // to_chars in scientific form with no precision gives the shortest digits that read back
  // exactly.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              std::chars_format::scientific);
  std::string_view sci(buffer, static_cast<std::size_t>(result.ptr - buffer));
  bool negative = !sci.empty() && sci.front() == '-';
  if (negative) sci.remove_prefix(1);
  std::size_t e_pos = sci.find('e');
  std::string_view mantissa = sci.substr(0, e_pos);
  // E.g. 1.5e+16 gives digits "15" and exponent 16; 0.00123 gives "123" and -3.
  int exponent = std::atoi(std::string(sci.substr(e_pos + 1)).c_str());
  std::string digits;
  for (char c : mantissa)
    if (c != '.') digits += c;

  std::string out = negative ? "-" : "";
  // Scientific form writes the exponent with at least two digits: 1e-05, 1.5e+16.
  if (exponent < -4 || exponent >= 16) {
    out += digits.substr(0, 1);
    if (digits.size() > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    int magnitude = std::abs(exponent);
    if (magnitude < 10) out += '0';
    out += std::to_string(magnitude);
  } else if (exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    auto integer_digits = static_cast<std::size_t>(exponent) + 1;
    // 1200.0 has digits "12" and exponent 3, so 4 integer digits: "12" is padded to "1200", then
    // ".0" is added; 3.25 splits as "3", ".", "25".
    if (digits.size() <= integer_digits) {
      out += digits;
      out.append(integer_digits - digits.size(), '0');
      out += ".0";
    } else {
      out += digits.substr(0, integer_digits);
      out += '.';
      out += digits.substr(integer_digits);
    }
  }
  return out;
}

}  // namespace quillbarrow
