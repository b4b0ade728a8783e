#pragma once
// One compiled PCRE2 pattern with its match data, freed together.

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quillbarrow {

// A pattern that does not compile, or a match that ends in an error (such
// as a subject that is not UTF-8 under PCRE2_UTF); the text is PCRE2's.
class RegexError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class Regex {
 public:
  // Compiles `pattern` with PCRE2 `options` (PCRE2_UTF, PCRE2_ANCHORED...).
  // Throws RegexError.
  Regex(std::string_view pattern, std::uint32_t options);

  // True when the pattern matches `subject` (anchored or not, as compiled).
  // Throws RegexError for a match error.
  bool matches(std::string_view subject);

  // The text of the group named `group` in the match in `subject`, or
  // nothing when the pattern does not match it (or the group took no part).
  // Throws RegexError for a match error or a name the pattern lacks.
  std::optional<std::string_view> group(std::string_view subject, std::string_view group);

 private:
  struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
  };
  struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
  };

  std::unique_ptr<pcre2_code, CodeFree> code_;
  std::unique_ptr<pcre2_match_data, MatchDataFree> match_data_;
};

}  // namespace quillbarrow
