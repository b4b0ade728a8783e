/*
 * Unit tests for the terminal question helpers cover the answer validators and how their verdicts
 * become refusal text. They also cover reading a question's default by its type, building
 * MachineOption from a machine entry, and the product and machine-count prompts. The prompts run
 * either against ScriptedPrompter or against PlainPrompter over string streams. ScriptedPrompter
 * records each question and style and answers from its list by call count. A null entry leaves the
 * question's name out of the answers, which the prompts report as QuestionCancelled.
 */
#include "quillbarrow/cli/terminal/questions.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <vector>

#include "quillbarrow/cli/terminal/terminal.hpp"

namespace quillbarrow::cli {
namespace {

TEST(ValidateFloat, AcceptsDecimalNumbersAndTheSpecialWords) {
  // Accepted forms are an optional sign, surrounding whitespace, single underscores between
  // digits, exponents, and inf, infinity or nan in any letter case. Commas, hex, doubled or edge
  // underscores and a bare exponent are refused.
  for (const char* text : {"2", "-0.5", ".5", "1e3", "+1E-2", "1_000.5", "inf", "-Infinity", "NaN",
                           " 3.25\t", "5.", "1e+09"})
    EXPECT_TRUE(validate_float(text)) << text;
  for (const char* text :
       {"", "abc", "1,5", "0x10", "1__0", "_1", "1_", "e5", ".", "1e", "- 1", "infinit", "nan1"})
    EXPECT_FALSE(validate_float(text)) << text;
}

TEST(Str2Bool, TrueForTheYesWordsOnly) {
  // The yes words match in any letter case, but " y" is refused, so no whitespace is trimmed here,
  // unlike in the number checks.
  for (const char* text : {"Yes", "T", "1", "true", "TRUE", "y"})
    EXPECT_TRUE(str2bool(text)) << text;
  for (const char* text : {"no", "", "0", "false", "yess", " y"})
    EXPECT_FALSE(str2bool(text)) << text;
  EXPECT_TRUE(str2bool(true));
  EXPECT_FALSE(str2bool(false));
}

TEST(IsWholeNumber, SignDigitsAndSingleUnderscores) {
  // Surrounding spaces and leading zeros are allowed; a space between digits is not.
  for (const char* text : {"0", "-3", "+12", " 7 ", "1_000", "007"})
    EXPECT_TRUE(is_whole_number(text)) << text;
  for (const char* text : {"", "2.0", "1e3", "x", "1__0", "_1", "+", "0x10", "1 0"})
    EXPECT_FALSE(is_whole_number(text)) << text;
}

TEST(ValidateMachines, RefusalsQuoteTheTextAsTyped) {
  struct Case {
    const char* answer;
    Verdict verdict;
  };
  // Refusals quote the answer exactly as typed, spaces included. Both bounds are inclusive, so 1
  // and 10 pass, and "2.0" is not a whole number.
  const Case cases[] = {
      {"0", std::string("Input '0' is too small.")},
      {"11", std::string("Input '11' is too large.")},
      {"x", std::string("Input 'x' is not an integer.")},
      {"2.0", std::string("Input '2.0' is not an integer.")},
      {" -4 ", std::string("Input ' -4 ' is too small.")},
      {"", std::string("Input '' is not an integer.")},
      {"1", true},
      {"10", true},
      {" 7 ", true},
      {"1_0", true},
  };
  for (const Case& c : cases) EXPECT_EQ(validate_machines(c.answer, 1, 10), c.verdict) << c.answer;
}

TEST(RefusalFor, TextFalseAndTrueVerdicts) {
  // With no validator every answer passes. A false verdict becomes the generic "Invalid input",
  // and a string verdict is returned as the refusal text.
  Question question{"input", "n", "Number", {}, nullptr, {}};
  EXPECT_EQ(refusal_for(question, "anything"), std::nullopt);
  question.validate = [](const std::string& text) -> Verdict {
    if (text == "ok") return true;
    if (text == "bad") return false;
    return std::string("Not '") + text + "'";
  };
  EXPECT_EQ(refusal_for(question, "ok"), std::nullopt);
  EXPECT_EQ(refusal_for(question, "bad"), "Invalid input");
  EXPECT_EQ(refusal_for(question, "x"), "Not 'x'");
}

TEST(QuestionDefaults, OnlyUsableDefaultsCount) {
  // A list default counts only if it matches a choice's value; here "b" gives index 1, while an
  // unknown value or null gives nullopt.
  Question list{"list", "p", "Pick", {{"a", "a"}, {"b", "b"}}, "b", {}};
  EXPECT_EQ(list_default_index(list), 1u);
  list.default_value = "c";
  EXPECT_EQ(list_default_index(list), std::nullopt);
  list.default_value = nullptr;
  EXPECT_EQ(list_default_index(list), std::nullopt);

  Question confirm{"confirm", "c", "Sure?", {}, true, {}};
  // A confirm default must be a boolean and an input default must be a string; an empty string
  // still counts.
  EXPECT_EQ(confirm_default(confirm), true);
  confirm.default_value = "yes";
  EXPECT_EQ(confirm_default(confirm), std::nullopt);

  Question input{"input", "i", "Name", {}, "", {}};
  EXPECT_EQ(input_default(input), "");
  input.default_value = 3;
  EXPECT_EQ(input_default(input), std::nullopt);
}

TEST(MachineOption, ReadsTheFourMembersOfAMachineEntry) {
  // A missing is_default key throws Json::out_of_range, and a null entry throws Json::type_error.
  MachineOption option = MachineOption::from_machine_entry(
      Json::parse(R"({"id": "gpu-4", "name": "GPU x4", "is_default": false, "gpu": true})"));
  EXPECT_EQ(option.get_id(), "gpu-4");
  EXPECT_EQ(option.get_name(), "GPU x4");
  EXPECT_FALSE(option.is_default());
  EXPECT_TRUE(option.is_gpu_machine());

  MachineOption direct("cpu-8", "CPU x8", true, false);
  EXPECT_TRUE(direct.is_default());
  EXPECT_FALSE(direct.is_gpu_machine());

  EXPECT_THROW(
      MachineOption::from_machine_entry(Json::parse(R"({"id": "a", "name": "b", "gpu": true})")),
      Json::out_of_range);
  EXPECT_THROW(MachineOption::from_machine_entry(Json()), Json::type_error);
}

// Records the questions it is asked and answers from a script; an answer of
// null cancels.
class ScriptedPrompter : public Prompter {
 public:
  explicit ScriptedPrompter(std::vector<Json> answers) : answers_(std::move(answers)) {}
  // at() throws if more questions are asked than answers were scripted, so an unexpected extra
  // question fails the test.
  Answers ask(const Question& question, const PromptStyle& style) override {
    asked.push_back(question);
    styles.push_back(style);
    Answers answers = Json::object();
    Json next = answers_.at(asked.size() - 1);
    if (!next.is_null()) answers[question.name] = next;
    return answers;
  }
  std::vector<Question> asked;
  std::vector<PromptStyle> styles;

 private:
  std::vector<Json> answers_;
};

// Also checks that each choice's display name equals its value.
std::vector<std::string> choice_values(const Question& question) {
  std::vector<std::string> values;
  for (const Choice& choice : question.choices) {
    EXPECT_EQ(choice.name, choice.value);
    values.push_back(choice.value);
  }
  return values;
}

TEST(GetProductChoiceKey, OffersTheKeysInOrderStartingOnTheFirst) {
  ScriptedPrompter prompter({"amber"});
  // The choices are offered in the object's key order as written, "vray" before "amber", so Json
  // keeps insertion order.
  Json choices = Json::parse(R"({"vray": {"x": 1}, "amber": []})");
  EXPECT_EQ(get_product_choice_key(prompter, choices, Json::object()), "amber");
  ASSERT_EQ(prompter.asked.size(), 1u);
  const Question& question = prompter.asked.front();
  EXPECT_EQ(question.type, "list");
  EXPECT_EQ(question.name, "product");
  EXPECT_EQ(question.message, "Select product");
  EXPECT_EQ(choice_values(question), (std::vector<std::string>{"vray", "amber"}));
  EXPECT_EQ(question.default_value, "vray");
  EXPECT_EQ(prompter.styles.front().questionmark, "#673ab7 bold");
}

TEST(GetProductChoiceKey, StartsOnTheSettingsDefaultWhenItIsOffered) {
  Json choices = Json::parse(R"({"vray": 1, "amber": 2})");
  {
    ScriptedPrompter prompter({"vray"});
    get_product_choice_key(prompter, choices, Json::parse(R"({"product_default": "amber"})"));
    EXPECT_EQ(prompter.asked.front().default_value, "amber");
  }
  {
    // A default that names no offered product gives way to the first one.
    ScriptedPrompter prompter({"vray"});
    get_product_choice_key(prompter, choices, Json::parse(R"({"product_default": "namd"})"));
    EXPECT_EQ(prompter.asked.front().default_value, "vray");
  }
}

// Without a settings default the pointer starts on the guessed product
// (from the job file's extension) when it is offered; the settings win.
TEST(GetProductChoiceKey, StartsOnTheGuessUnlessTheSettingsNameADefault) {
  const Json choices = Json::parse(R"({"vray": 1, "unreal": 2, "amber": 3})");
  struct Case {
    const char* settings;
    const char* guess;
    const char* starts_on;
  };
  // The guess is used only when it is offered and the settings give no usable default. A settings
  // default naming an unoffered product falls back to the guess, and with neither the first key is
  // used.
  for (const Case& c : {Case{"{}", "unreal", "unreal"}, Case{"{}", "namd", "vray"},
                        Case{"{}", "", "vray"},
                        Case{R"({"product_default": "amber"})", "unreal", "amber"},
                        Case{R"({"product_default": "namd"})", "unreal", "unreal"}}) {
    ScriptedPrompter prompter({"vray"});
    get_product_choice_key(prompter, choices, Json::parse(c.settings), c.guess);
    EXPECT_EQ(prompter.asked.front().default_value, c.starts_on) << c.settings << " " << c.guess;
  }
}

TEST(GetProductChoiceKey, EmptyChoicesAndCancellation) {
  ScriptedPrompter prompter({nullptr});
  // Empty choices throw before any question is asked.
  EXPECT_THROW(get_product_choice_key(prompter, Json::object(), Json::object()),
               std::invalid_argument);
  EXPECT_TRUE(prompter.asked.empty());
  try {
    get_product_choice_key(prompter, Json::parse(R"({"vray": 1})"), Json::object());
    FAIL() << "no cancellation reported";
  } catch (const QuestionCancelled& cancelled) {
    EXPECT_EQ(cancelled.question_name(), "product");
  }
}

TEST(GetProductChoiceKey, ThroughThePlainFrontEnd) {
  // An empty line accepts the default.
  std::istringstream in("\n");
  std::ostringstream out;
  PlainPrompter prompter(in, out);
  EXPECT_EQ(get_product_choice_key(prompter, Json::parse(R"({"vray": 1, "amber": 2})"),
                                   Json::parse(R"({"product_default": "amber"})")),
            "amber");
  // The plain front end prints the message, numbered choices and the default.
  EXPECT_EQ(out.str(), "? Select product\n  1) vray\n  2) amber\nDefault: amber\n");
}

TEST(GetMachines, RefusesUntilAnAcceptedAnswer) {
  // Each refused line prints its refusal and the next line is read, until " 7 " is accepted as 7.
  std::istringstream in("0\n11\nx\n2.0\n 7 \n");
  std::ostringstream out;
  PlainPrompter prompter(in, out);
  EXPECT_EQ(get_machines(prompter, 1, 10, 3), 7);
  EXPECT_EQ(out.str(),
            "? Please input an integer greater than or equal to 1 and less than or equal to 10\n"
            "Default: 3\n"
            "Input '0' is too small.\n"
            "Input '11' is too large.\n"
            "Input 'x' is not an integer.\n"
            "Input '2.0' is not an integer.\n");
}

TEST(GetMachines, BoundsDefaultAndCancellation) {
  struct Case {
    const char* input;
    long long expected;
  };
  // An empty line takes the default 3, and "+1_0" reads as 10.
  for (const Case& c : {Case{"10\n", 10}, Case{"1\n", 1}, Case{"\n", 3}, Case{"+1_0\n", 10}}) {
    std::istringstream in(c.input);
    std::ostringstream out;
    PlainPrompter prompter(in, out);
    EXPECT_EQ(get_machines(prompter, 1, 10, 3), c.expected) << c.input;
  }
  {
    // The default is judged like a typed answer.
    std::istringstream in("\n5\n");
    std::ostringstream out;
    PlainPrompter prompter(in, out);
    EXPECT_EQ(get_machines(prompter, 1, 10, 0), 5);
    EXPECT_NE(out.str().find("Input '0' is too small.\n"), std::string::npos);
  }
  // "12" is refused and the input then ends, which is reported as a cancellation.
  std::istringstream in("12\n");
  std::ostringstream out;
  PlainPrompter prompter(in, out);
  EXPECT_THROW(get_machines(prompter, 1, 10, 3), QuestionCancelled);
}

}  // namespace
}  // namespace quillbarrow::cli
