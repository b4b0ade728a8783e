/*
 * Wraps PCRE2's compile and match calls and turns each PCRE2 error code into a RegexError carrying
 * PCRE2's message. A Regex keeps one match-data block, which each match overwrites, and group
 * reads the offsets left by the match it runs itself.
 */
#include "quillbarrow/text/regex.hpp"

#include <new>

namespace quillbarrow {

namespace {

std::string error_text(int error_code) {
  PCRE2_UCHAR buffer[256];
  // A negative length means PCRE2 had no message for the code or the message did not fit, hence
  // the fallback text.
  const int length = pcre2_get_error_message(error_code, buffer, sizeof buffer);
  return length < 0 ? "unknown error " + std::to_string(error_code)
                    : std::string(reinterpret_cast<const char*>(buffer),
                                  static_cast<std::size_t>(length));
}

}  // namespace

Regex::Regex(std::string_view pattern, std::uint32_t options) {
  int error_code = 0;
  PCRE2_SIZE error_offset = 0;
  code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options,
                            &error_code, &error_offset, nullptr));
  if (code_ == nullptr) throw RegexError(error_text(error_code));
  // Sized from the pattern, the match data holds an offset pair for each of the pattern's groups.
  match_data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
  if (match_data_ == nullptr) throw std::bad_alloc();
}

bool Regex::matches(std::string_view subject) {
  const int result = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                                 subject.size(), 0, 0, match_data_.get(), nullptr);
  if (result == PCRE2_ERROR_NOMATCH) return false;
  if (result < 0) throw RegexError(error_text(result));
  return true;
}

std::optional<std::string_view> Regex::group(std::string_view subject, std::string_view group) {
  if (!matches(subject)) return std::nullopt;
  const std::string name(group);
  const int number =
      pcre2_substring_number_from_name(code_.get(), reinterpret_cast<PCRE2_SPTR>(name.c_str()));
  if (number < 0) throw RegexError(error_text(number));
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(match_data_.get());
  const auto at = static_cast<std::size_t>(number);
  // Group n's start and end sit at 2n and 2n+1; PCRE2_UNSET marks a group that took no part in the
  // match.
  if (offsets[2 * at] == PCRE2_UNSET) return std::nullopt;
  return subject.substr(offsets[2 * at], offsets[2 * at + 1] - offsets[2 * at]);
}

}  // namespace quillbarrow
