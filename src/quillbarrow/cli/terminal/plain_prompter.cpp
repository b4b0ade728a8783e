#include "quillbarrow/cli/terminal/plain_prompter.hpp"

#include <cctype>
#include <charconv>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>

#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

namespace {

enum class LineRead { LINE, END, TOO_LONG };

// One line without its line end (LF or CR LF) into `line`; END at end of
// input, TOO_LONG (with the rest of the line left unread) when the line is
// longer than MAX_ANSWER_BYTES, so memory stays bounded on an endless line.
LineRead read_answer_line(std::istream& in, std::string& line) {
  line.clear();
  std::streambuf* buffer = in.rdbuf();
  bool any = false;
  while (true) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      if (!any) return LineRead::END;
      break;
    }
    any = true;
    if (c == '\n') break;
    // One byte more than the bound is kept: it may be the CR of a CR LF.
    if (line.size() > MAX_ANSWER_BYTES) return LineRead::TOO_LONG;
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line.size() > MAX_ANSWER_BYTES ? LineRead::TOO_LONG : LineRead::LINE;
}

void print_plain_question(std::ostream& out, const Question& question) {
  out << "? " << question.message << '\n';
  if (question.type == "list") {
    for (std::size_t i = 0; i < question.choices.size(); ++i)
      out << "  " << i + 1 << ") " << question.choices[i].name << '\n';
    if (auto index = list_default_index(question))
      out << "Default: " << escape_control(question.choices[*index].value) << '\n';
  } else if (question.type == "input") {
    if (auto text = input_default(question)) out << "Default: " << escape_control(*text) << '\n';
  } else if (auto yes = confirm_default(question)) {
    out << "Default: " << (*yes ? "yes" : "no") << '\n';
  }
  out.flush();
}

// The value picked by `text` (already stripped): a choice's value, else a
// 1-based number, else the default for an empty text.
std::optional<std::string> plain_list_answer(const Question& question, std::string_view text) {
  if (text.empty()) {
    if (auto index = list_default_index(question)) return question.choices[*index].value;
    return std::nullopt;
  }
  for (const Choice& choice : question.choices)
    if (choice.value == text) return choice.value;
  std::size_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error == std::errc() && end == text.data() + text.size() && number >= 1 &&
      number <= question.choices.size())
    return question.choices[number - 1].value;
  return std::nullopt;
}

std::optional<bool> plain_confirm_answer(const Question& question, std::string_view text) {
  if (text.empty()) return confirm_default(question);
  const std::string lower = ascii_lower(text);
  if (lower == "y" || lower == "yes") return true;
  if (lower == "n" || lower == "no") return false;
  return std::nullopt;
}

}  // namespace

PlainPrompter::PlainPrompter(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

Answers PlainPrompter::ask(const Question& question, const PromptStyle& /*style*/) {
  check_question(question);
  Answers answers = Json::object();
  print_plain_question(out_, question);
  std::string line;
  while (read_answer_line(in_, line) == LineRead::LINE) {
    if (question.type == "input") {
      std::string answer = line.empty() ? input_default(question).value_or("") : line;
      if (auto refusal = refusal_for(question, answer)) {
        out_ << *refusal << '\n' << std::flush;
        continue;
      }
      answers[question.name] = answer;
      return answers;
    }
    std::string_view text = strip_unicode_space(line);
    if (question.type == "list") {
      if (auto value = plain_list_answer(question, text)) {
        answers[question.name] = *value;
        return answers;
      }
    } else if (auto yes = plain_confirm_answer(question, text)) {
      answers[question.name] = *yes;
      return answers;
    }
    print_plain_question(out_, question);
  }
  return answers;
}

}  // namespace quillbarrow::cli
