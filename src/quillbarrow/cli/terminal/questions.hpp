#pragma once
// Terminal questions as the submit flow describes them: the question record,
// the answers map, the colour style, the interface of the front ends that ask
// them, and the small question builders and validators of the front end.

#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "quillbarrow/text/json_text.hpp"
#include "quillbarrow/text/text.hpp"

namespace quillbarrow::cli {

// One entry of a list question: the text shown and the answer given back.
// The terminal front end shows `description` (when not empty) after the
// name; the plain one shows the name alone. Both texts often come from the
// agent, so they are kept with their control characters escaped; the answer
// stays as given.
struct Choice {
  Choice(std::string_view shown, std::string answer, std::string_view about = {})
      : name(escape_control(shown)), value(std::move(answer)), description(escape_control(about)) {}
  std::string name;
  std::string value;
  std::string description;
};

// A validator's verdict: true accepts; a text refuses with that text; false
// refuses with GENERIC_REFUSAL.
using Verdict = std::variant<bool, std::string>;

// Judges a typed answer (or the default taken in its place).
using Validator = std::function<Verdict(const std::string&)>;

// The refusal text shown for a validator's plain false.
inline constexpr std::string_view GENERIC_REFUSAL = "Invalid input";

// One question. `type` is "list", "input" or "confirm". `default_value` is
// null for no default, a text for "list" (the value the pointer starts on;
// a text that is no choice's value counts as no default) and "input" (taken
// unchanged when the user only confirms), a boolean for "confirm"; a value
// of another kind counts as no default. `validate` (may be empty) applies
// to "input" only. `hint` and `refusal_hint` are for the terminal front end
// alone (the plain one keeps its protocol): a line shown under an input
// question while it is asked, and what a refused answer must be, added to
// the refusal text. `answered_by` names the command-line options that give
// the answer instead (for the line that reports a question left unanswered).
// Questions are written with designated initializers, so that a member added
// here cannot take another's value.
struct Question {
  std::string type = {};
  std::string name = {};
  std::string message = {};
  std::vector<Choice> choices = {};
  Json default_value = nullptr;
  Validator validate = {};
  std::string hint = {};
  std::string refusal_hint = {};
  std::vector<std::string_view> answered_by = {};
};

// The longest answer line taken, in bytes: a longer line cancels the
// question in plain mode (an endless stream would never end it), and the
// terminal front end takes no more typed text than this.
inline constexpr std::size_t MAX_ANSWER_BYTES = 64 * 1024;

// What asking gives back: a JSON object from the question's name to its
// answer (the picked choice's value or the typed text as a JSON string, a
// JSON boolean for "confirm"); without the name when the user cancelled.
using Answers = Json;

// The style texts of the seven elements of a question's display. A style
// text is "#rrggbb", optionally followed by " bold"; "" keeps the terminal's
// own look.
struct PromptStyle {
  std::string separator;     // separator lines between entries of a list
  std::string questionmark;  // the question mark in front of each question
  std::string selected;      // the entry under the pointer in a list
  std::string pointer;       // the pointer in front of the current entry
  std::string instruction;   // the instruction shown beside a question
  std::string answer;        // the answer shown once the question is answered
  std::string question;      // the question's text
};

// The style given with every question the tool asks.
inline const PromptStyle PROMPT_STYLE{
    "#cc5454", "#673ab7 bold", "#cc5454", "#673ab7 bold", "", "#f44336 bold", "",
};

// A front end that asks questions.
class Prompter {
 public:
  virtual ~Prompter() = default;
  // Shows `question`, waits for an answer its validator accepts and returns
  // the answers map for it; the map lacks the name when the user cancels.
  virtual Answers ask(const Question& question, const PromptStyle& style) = 0;
  // True once a question went unanswered because the answers ran out (the
  // end of a script's input) rather than because the user cancelled it.
  virtual bool input_ended() const { return false; }
};

// A question the user cancelled, where the caller cannot go on without its
// answer.
class QuestionCancelled : public std::runtime_error {
 public:
  explicit QuestionCancelled(Question question);
  const std::string& question_name() const noexcept { return question_.name; }
  const Question& question() const noexcept { return question_; }

 private:
  Question question_;
};

// Throws std::invalid_argument unless `question` is one that a front end
// can ask: a known type, and a list with at least one choice.
void check_question(const Question& question);

// The refusal text for `answer` under `question`'s validator, or nothing
// when the answer is accepted (always so without a validator). Lets any
// exception of the validator through.
std::optional<std::string> refusal_for(const Question& question, const std::string& answer);

// The index of the list entry whose value is the default, or nothing when
// the question has no usable default.
std::optional<std::size_t> list_default_index(const Question& question);
// The default text of an input question, or nothing.
std::optional<std::string> input_default(const Question& question);
// The default answer of a confirm question, or nothing.
std::optional<bool> confirm_default(const Question& question);

// One machine type that the agent offers; never changed after construction.
class MachineOption {
 public:
  MachineOption(std::string id, std::string name, bool is_default, bool is_gpu_machine);

  // The option made from a machine entry of the agent ("id", "name",
  // "is_default", "gpu"). Throws nlohmann's out_of_range for a missing
  // member and type_error for a member of the wrong kind or a non-object.
  static MachineOption from_machine_entry(const Json& machine_entry);

  const std::string& get_id() const noexcept { return id_; }
  const std::string& get_name() const noexcept { return name_; }
  bool is_default() const noexcept { return is_default_; }
  bool is_gpu_machine() const noexcept { return is_gpu_machine_; }

 private:
  std::string id_;
  std::string name_;
  bool is_default_;
  bool is_gpu_machine_;
};

// True when `value` reads as a floating-point number: white space around it,
// an optional sign, a decimal number with single underscores between digits,
// or inf, infinity or nan in any letter case.
bool validate_float(std::string_view value);

// True when `value` reads as a whole number: white space around it, an
// optional sign, decimal digits with single underscores between them, no
// point. (A number too large for 64 bits is not taken as one.)
bool is_whole_number(std::string_view value);

// The machine count validator: "Input '{0}' is not an integer.", "... is too
// small." or "... is too large." with the text as typed, otherwise true.
// Both bounds are allowed values.
Verdict validate_machines(const std::string& answer, long long min_machines,
                          long long max_machines);

// Asks "Select product" over the keys of `product_choices` (an object keyed
// by product key, in its order), starting on the settings' "product_default"
// when `settings` holds it and it names one of the keys, else on `guess`
// (the product the job file's extension names) when it is one of the keys,
// else on the first key; returns the chosen key.
// Throws std::invalid_argument when `product_choices` is not an object or is
// empty, QuestionCancelled when the user cancels.
std::string get_product_choice_key(Prompter& prompter, const Json& product_choices,
                                   const Json& settings, std::string_view guess = {});

// Asks for a machine count between the two bounds (both allowed), offering
// `default_value`, and returns the accepted answer as a number. Throws
// QuestionCancelled when the user cancels.
long long get_machines(Prompter& prompter, long long min_machines, long long max_machines,
                       long long default_value);

// ------------------------------------------------------------ kept --
// Kept as the question helpers' interface offers them, though no question
// calls them: the confirmation reads y/yes/n/no itself.

// True exactly when the lower-case form of `value` is "yes", "true", "t",
// "y" or "1".
bool str2bool(std::string_view value);
// As above; without it a string literal would convert to bool, not to text.
inline bool str2bool(const char* value) { return str2bool(std::string_view(value)); }
// `value` unchanged.
bool str2bool(bool value);

}  // namespace quillbarrow::cli
