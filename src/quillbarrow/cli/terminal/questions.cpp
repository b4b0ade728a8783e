/*
 * Checks questions before a front end asks them, turns a validator's verdict into a refusal text,
 * reads each question type's default out of the JSON `default_value`, and builds the product and
 * machine-count questions. The two builders fill a Question, pass it to a Prompter's `ask` with
 * PROMPT_STYLE, and treat an answers map without the question's name as a cancel, throwing
 * QuestionCancelled that carries the question. A default of the wrong JSON kind reads as no
 * default rather than an error.
 */
#include "quillbarrow/cli/terminal/questions.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>
#include <utility>

#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

// The base message is built from `question.name` before `question_` takes the question by move,
// because the base class is initialised first.
QuestionCancelled::QuestionCancelled(Question question)
    : std::runtime_error("question '" + question.name + "' was cancelled"),
      question_(std::move(question)) {}

void check_question(const Question& question) {
  // Any other type, such as "checkbox", is refused here, before a front end branches on it.
  if (question.type != "list" && question.type != "input" && question.type != "confirm")
    throw std::invalid_argument("unknown question type '" + question.type + "'");
  if (question.type == "list" && question.choices.empty())
    throw std::invalid_argument("list question '" + question.name + "' has no choices");
}

std::optional<std::string> refusal_for(const Question& question, const std::string& answer) {
  if (!question.validate) return std::nullopt;
  Verdict verdict = question.validate(answer);
  // A text verdict is the refusal as it stands, even an empty text; only a boolean true accepts.
  if (const std::string* text = std::get_if<std::string>(&verdict)) return *text;
  if (std::get<bool>(verdict)) return std::nullopt;
  return std::string(GENERIC_REFUSAL);
}

std::optional<std::size_t> list_default_index(const Question& question) {
  // A number or null default gives nothing, and so does a text that matches no choice; with
  // repeated values the first matching choice wins.
  if (!question.default_value.is_string()) return std::nullopt;
  const auto& wanted = question.default_value.get_ref<const std::string&>();
  auto found = std::find_if(question.choices.begin(), question.choices.end(),
                            [&](const Choice& choice) { return choice.value == wanted; });
  if (found == question.choices.end()) return std::nullopt;
  return static_cast<std::size_t>(found - question.choices.begin());
}

std::optional<std::string> input_default(const Question& question) {
  if (!question.default_value.is_string()) return std::nullopt;
  return question.default_value.get<std::string>();
}

std::optional<bool> confirm_default(const Question& question) {
  // Only a JSON boolean counts; a text such as "yes" gives no default.
  if (!question.default_value.is_boolean()) return std::nullopt;
  return question.default_value.get<bool>();
}

MachineOption::MachineOption(std::string id, std::string name, bool is_default, bool is_gpu_machine)
    : id_(std::move(id)),
      name_(std::move(name)),
      is_default_(is_default),
      is_gpu_machine_(is_gpu_machine) {}

MachineOption MachineOption::from_machine_entry(const Json& machine_entry) {
  return MachineOption(
      machine_entry.at("id").get<std::string>(), machine_entry.at("name").get<std::string>(),
      machine_entry.at("is_default").get<bool>(), machine_entry.at("gpu").get<bool>());
}

bool validate_float(std::string_view value) { return parse_float_text(value).has_value(); }

bool str2bool(std::string_view value) {
  // The match is made after lowering the text, so "YES" and "True" give true, while "", "on" or "
  // yes" give false.
  const std::string lower = ascii_lower(value);
  static constexpr std::array<std::string_view, 5> TRUE_TEXTS = {"yes", "true", "t", "y", "1"};
  return std::find(TRUE_TEXTS.begin(), TRUE_TEXTS.end(), lower) != TRUE_TEXTS.end();
}

bool str2bool(bool value) { return value; }

bool is_whole_number(std::string_view value) { return parse_int_text(value).has_value(); }

Verdict validate_machines(const std::string& answer, long long min_machines,
                          long long max_machines) {
  std::optional<long long> number = parse_int_text(answer);
  // With bounds 1 and 10, "abc" is not an integer, "0" is too small, "12" is too large, and "1"
  // and "10" are accepted.
  if (!number) return "Input '" + answer + "' is not an integer.";
  if (*number < min_machines) return "Input '" + answer + "' is too small.";
  if (*number > max_machines) return "Input '" + answer + "' is too large.";
  return true;
}

std::string get_product_choice_key(Prompter& prompter, const Json& product_choices,
                                   const Json& settings, std::string_view guess) {
  if (!product_choices.is_object() || product_choices.empty())
    throw std::invalid_argument("there is no product to choose from");
  Question question{
      .type = "list", .name = "product", .message = "Select product", .answered_by = {"--product"}};
  // Each key is both the shown name and the answer value; Choice escapes control characters only
  // in the name.
  for (const auto& item : product_choices.items())
    question.choices.push_back({item.key(), item.key()});
  // A "product_default" that names no offered product would leave the list
  // without a starting entry; the first entry stands in for it then.
  question.default_value = question.choices.front().value;
  // Later assignments win: with keys a and b, guess "b" and product_default "a", the list starts
  // on "a".
  if (!guess.empty() && product_choices.contains(std::string(guess)))
    question.default_value = std::string(guess);
  if (settings.is_object() && settings.contains("product_default")) {
    const Json& wanted = settings["product_default"];
    if (wanted.is_string() && product_choices.contains(wanted.get<std::string>()))
      question.default_value = wanted;
  }

  Answers answers = prompter.ask(question, PROMPT_STYLE);
  // A cancel throws instead of returning, so callers never see an empty key.
  if (!answers.contains(question.name)) throw QuestionCancelled(question);
  return answers[question.name].get<std::string>();
}

long long get_machines(Prompter& prompter, long long min_machines, long long max_machines,
                       long long default_value) {
  // The default is passed as text, since `input_default` only reads a string default.
  Question question{
      .type = "input",
      .name = "machines",
      .message = "Please input an integer greater than or equal to " +
                 std::to_string(min_machines) + " and less than or equal to " +
                 std::to_string(max_machines),
      .default_value = std::to_string(default_value),
      .validate =
          [min_machines, max_machines](const std::string& answer) {
            return validate_machines(answer, min_machines, max_machines);
          },
      .answered_by = {"--machines"},
  };
  Answers answers = prompter.ask(question, PROMPT_STYLE);
  if (!answers.contains(question.name)) throw QuestionCancelled(question);
  // The validator accepted the answer, so it reads as a whole number.
  return *parse_int_text(answers[question.name].get<std::string>());
}

}  // namespace quillbarrow::cli
