/*
 * Splits one shell line into commands of words in a single pass. shell_commands reads the line a
 * character at a time and sorts each character as a blank, quote, backslash, comment, separator,
 * redirection or plain character. It drives a ShellWordSplitter, which builds the current word and
 * the list of commands. A redirection sets a one-shot flag, so the next completed word, its
 * target, is consumed without being kept. The splitter always keeps a last command open and drops
 * it at the end if it is still empty.
 */
#include "quillbarrow/cli/submit/sim/shell_words.hpp"

#include <algorithm>
#include <cctype>

namespace quillbarrow::cli {

namespace {

// The words of a line as they are split; a redirection's target is read
// but dropped.
class ShellWordSplitter {
public:
  void add(char c) {
    word_ += c;
    in_word_ = true;
  }
  void add(std::string_view text) {
    word_ += text;
    in_word_ = true;
  }
  void end_word() {
    // A word is marked by in_word_, not by a non-empty word_, so a quoted "" still ends as an
    // empty word.
    if (!in_word_) return;
    // The drop flag consumes exactly one completed word and then clears itself.
    if (drop_next_word_)
      drop_next_word_ = false;
    else
      commands_.back().push_back(std::move(word_));
    word_.clear();
    in_word_ = false;
  }
  void end_command() {
    end_word();
    // A new command is opened only after a non-empty one, so "; a ; ; b" gives two commands and no
    // empty ones.
    if (!commands_.back().empty()) commands_.emplace_back();
  }
  // A redirection begins here: a word of digits just before it, with no
  // space between, is its descriptor ("2>"), not a word of the command.
  void begin_redirection() {
    // Example: in "cmd 2>log" the pending "2" is cleared and "log" is dropped; in "a2>log" the
    // word "a2" is not all digits, so it is kept.
    if (in_word_ && !word_.empty() &&
        std::all_of(word_.begin(), word_.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      word_.clear();
      in_word_ = false;
    }
    end_word();
  }
  void drop_next_word() { drop_next_word_ = true; }
  bool in_word() const { return in_word_; }
  std::vector<ShellCommand> finish() {
    end_word();
    if (commands_.back().empty()) commands_.pop_back();
    return std::move(commands_);
  }

private:
  // Starting with one empty command keeps commands_.back() valid from the first word on.
  std::vector<ShellCommand> commands_ = std::vector<ShellCommand>(1);
  std::string word_;
  bool in_word_ = false;
  bool drop_next_word_ = false;
};

bool is_command_separator(char c) { return c == ';' || c == '&' || c == '|'; }

} // namespace

std::vector<ShellCommand> shell_commands(std::string_view line) {
  ShellWordSplitter words;
  std::size_t at = 0;
  const std::size_t size = line.size();
  while (at < size) {
    const char c = line[at];
    if (c == ' ' || c == '\t') {
      words.end_word();
      ++at;
    } else if (c == '\'') {
      // An unclosed quote runs to the end of the line: for "'ab", close is 3, "ab" is added and at
      // becomes 4, which is past the end.
      const std::size_t close = std::min(line.find('\'', at + 1), size);
      words.add(line.substr(at + 1, close - at - 1));
      at = close + 1;
    } else if (c == '"') {
      // Adding nothing still marks a word, so "" on its own gives an empty word.
      words.add(std::string_view());
      for (++at; at < size && line[at] != '"'; ++at) {
        if (line[at] == '\\' && at + 1 < size &&
            std::string_view("$`\"\\").find(line[at + 1]) != std::string_view::npos)
          ++at;
        words.add(line[at]);
      }
      // Steps past the closing quote; when there is none, at passes size and the loop ends.
      ++at;
    } else if (c == '\\') {
      // A backslash at the very end of the line adds nothing.
      if (at + 1 < size) words.add(line[at + 1]);
      at += 2;
    } else if (c == '#' && !words.in_word()) {
      break;
    } else if (c == '&' && at + 1 < size && line[at + 1] == '>') {
      words.end_word();
      at += 2;
      if (at < size && line[at] == '>') ++at;
      words.drop_next_word();
    } else if (is_command_separator(c)) {
      words.end_command();
      // A run of separators, including "&&" and "||", ends one command only.
      while (at < size && is_command_separator(line[at]))
        ++at;
    } else if (c == '<' || c == '>') {
      words.begin_redirection();
      // Repeated redirection signs such as ">>" and "<<" are taken as one.
      while (at < size && (line[at] == '<' || line[at] == '>'))
        ++at;
      if (at < size && line[at] == '&') {
        // A descriptor duplicated ("2>&1"), or closed ("<&-"): no target word.
        for (++at;
             at < size && (std::isdigit(static_cast<unsigned char>(line[at])) || line[at] == '-');
             ++at) {
        }
      } else {
        words.drop_next_word();
      }
    } else {
      words.add(c);
      ++at;
    }
  }
  return words.finish();
}

} // namespace quillbarrow::cli
