// Fuzzes the command-line reader with argument vectors: the input split at
// NUL bytes gives the words. The reader must never throw, and what it gives
// back must hold together: unknown words are input words in input order,
// option texts come from the words, usage and help texts start with the
// usage line, one warning per unknown word, and `submit` is read only when
// the word is there.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "fuzz_support.hpp"
#include "quillbarrow/cli/command/command_line.hpp"

namespace {

using namespace quillbarrow::cli;
using quillbarrow::fuzz::fail;

const std::string PROGRAM = "quillbarrow-cli";

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  if (text.empty()) return words;
  while (true) {
    const std::size_t end = text.find('\0');
    words.emplace_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return words;
}

bool starts_with_usage(const std::string& text) {
  return text.starts_with("usage: " + PROGRAM + " ");
}

bool is_subsequence(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  auto next = whole.begin();
  for (const std::string& word : part) {
    next = std::find(next, whole.end(), word);
    if (next == whole.end()) return false;
    ++next;
  }
  return true;
}

// True when `value` is a word, or the text after the first "=" of a word.
bool comes_from_words(const std::string& value, const std::vector<std::string>& words) {
  return std::any_of(words.begin(), words.end(), [&value](const std::string& word) {
    if (word == value) return true;
    const std::size_t equals = word.find('=');
    return equals != std::string::npos && word.compare(equals + 1, std::string::npos, value) == 0;
  });
}

void check_parsed(const ParsedCommandLine& parsed, const std::vector<std::string>& words) {
  if (!is_subsequence(parsed.unknown_args, words))
    fail("unknown words are not the input's words in order");
  if (parsed.warnings.size() != parsed.unknown_args.size())
    fail("not one warning per unknown word");
  if (parsed.completion && parsed.completion->shell != "bash" && parsed.completion->shell != "zsh")
    fail("completion for a shell that has no script");
  const bool has_submit_word = std::find(words.begin(), words.end(), "submit") != words.end();
  if (parsed.submit && !has_submit_word) fail("submit read without the word");
  if (!parsed.submit) return;
  const SubmitArgs& args = *parsed.submit;
  for (const auto* text : {&args.project_name, &args.job_file, &args.product,
                           &args.product_version, &args.machine_type, &args.submission_name,
                           &args.credits_budget_action}) {
    if (*text && !comes_from_words(**text, words)) fail("an option text is not from the words");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> words =
      split_words(std::string_view(reinterpret_cast<const char*>(data), size));
  CommandLineResult result;
  try {
    result = parse_command_line(words, PROGRAM);
  } catch (...) {
    fail("parse_command_line threw");
  }
  if (const auto* parsed = std::get_if<ParsedCommandLine>(&result)) {
    check_parsed(*parsed, words);
  } else if (const auto* help = std::get_if<HelpRequest>(&result)) {
    if (!starts_with_usage(help->text)) fail("help does not start with the usage line");
  } else if (const auto* error = std::get_if<UsageError>(&result)) {
    if (!starts_with_usage(error->usage)) fail("usage error without the usage line");
    if (!error->message.starts_with(PROGRAM) || !error->message.ends_with("\n") ||
        error->message.find(": error: ") == std::string::npos)
      fail("usage error message malformed");
  }
  return 0;
}
