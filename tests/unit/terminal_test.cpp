/*
 * Tests the question prompters in two groups. The plain prompters read lines from a stream or a
 * descriptor and print a numbered text protocol. `make_prompter` picks the plain or the redrawing
 * prompter from the real standard streams. The terminal prompter is driven in a forked child on a
 * new pseudo-terminal: `run_on_pty` types each `Step`'s keys once its text shows up in the output,
 * then reads back the child's RESULT line and its terminal modes. Tests that set `TERM` or
 * `NO_COLOR` change the whole process's environment, so `TERM` is put back afterwards.
 */
#include "quillbarrow/cli/terminal/terminal.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <streambuf>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace quillbarrow::cli {
namespace {

// The second field is the answers key and the third is the text after "? ". The choices here are
// value/label pairs, and the default sets where the pointer starts.
Question product_list(Json default_value = "vray") {
  return {"list",        "product", "Select product", {{"vray", "vray"}, {"amber", "amber"}},
          default_value, {}};
}

// The judge returns a string to refuse with that message, or true to accept. An empty line is
// refused too, so without a default an empty answer draws "Digits only".
Question digits_input(Json default_value = nullptr) {
  return {"input", "count", "Count", {}, default_value, [](const std::string& text) -> Verdict {
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
              return std::string("Digits only");
            return true;
          }};
}

Question go_confirm(Json default_value = true) {
  return {"confirm", "go", "Go on?", {}, default_value, {}};
}

// ------------------------------------------------------------ plain --

struct PlainCase {
  const char* what;
  Question question;
  std::string input;
  Json answers;
  std::string output;
};

// List answers may be a value or a 1-based number. Case matters, so "Amber" and "0" are refused
// like "3", and each refusal prints the whole question again. List answers are trimmed of blanks
// and CR, but input answers keep their blanks. An input refusal prints only the message, and a
// default is judged like typed text, so "five" is refused. End of input gives an empty object,
// which means nothing was answered.
TEST(PlainPrompter, Protocol) {
  const std::string list_shown = "? Select product\n  1) vray\n  2) amber\nDefault: vray\n";
  const std::string list_no_default = "? Select product\n  1) vray\n  2) amber\n";
  const std::string count_shown = "? Count\n";
  const std::string go_shown = "? Go on?\nDefault: yes\n";
  const std::vector<PlainCase> cases = {
      {"list value", product_list(), "amber\n", {{"product", "amber"}}, list_shown},
      {"list number", product_list(), "2\n", {{"product", "amber"}}, list_shown},
      {"list empty line", product_list(), "\n", {{"product", "vray"}}, list_shown},
      {"list blanks and CR", product_list(), " amber \r\n", {{"product", "amber"}}, list_shown},
      {"list last line without end", product_list(), "amber", {{"product", "amber"}}, list_shown},
      {"list unknown asks again",
       product_list(),
       "3\nAmber\n0\n1\n",
       {{"product", "vray"}},
       list_shown + list_shown + list_shown + list_shown},
      {"list empty without default asks again",
       product_list(nullptr),
       "\n2\n",
       {{"product", "amber"}},
       list_no_default + list_no_default},
      {"list end of input", product_list(), "", Json::object(), list_shown},
      {"input as typed", digits_input(), "12\r\n", {{"count", "12"}}, count_shown},
      {"input refusal then retry",
       digits_input(),
       "1 2\nx\n34\n",
       {{"count", "34"}},
       count_shown + "Digits only\nDigits only\n"},
      {"input default", digits_input("5"), "\n", {{"count", "5"}}, "? Count\nDefault: 5\n"},
      {"input default judged",
       digits_input("five"),
       "\n6\n",
       {{"count", "6"}},
       "? Count\nDefault: five\nDigits only\n"},
      {"input empty without default", digits_input(), "\n", Json::object(),
       count_shown + "Digits only\n"},
      {"input keeps blanks",
       Question{"input", "name", "Name", {}, nullptr, {}},
       "  a b \n",
       {{"name", "  a b "}},
       "? Name\n"},
      {"input end of input", digits_input(), "x\n", Json::object(), count_shown + "Digits only\n"},
      {"confirm YES", go_confirm(false), "YES\n", {{"go", true}}, "? Go on?\nDefault: no\n"},
      {"confirm n", go_confirm(), "n\n", {{"go", false}}, go_shown},
      {"confirm No", go_confirm(), "No\n", {{"go", false}}, go_shown},
      {"confirm empty line", go_confirm(), "\n", {{"go", true}}, go_shown},
      {"confirm unknown asks again",
       go_confirm(),
       "maybe\ny\n",
       {{"go", true}},
       go_shown + go_shown},
      {"confirm empty without default",
       go_confirm(nullptr),
       "\nno\n",
       {{"go", false}},
       "? Go on?\n? Go on?\n"},
      {"confirm end of input", go_confirm(), "", Json::object(), go_shown},
  };
  // Fresh streams for each case keep one case's output from leaking into the next comparison.
  for (const PlainCase& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    PlainPrompter prompter(in, out);
    EXPECT_EQ(prompter.ask(c.question, PROMPT_STYLE), c.answers) << c.what;
    EXPECT_EQ(out.str(), c.output) << c.what;
  }
}

// An input that never ends, all of it `fill`: what `</dev/zero` gives.
class EndlessInput : public std::streambuf {
 public:
  // Filling the whole buffer means no line end ever appears, so only a length bound can stop a
  // line read.
  explicit EndlessInput(char fill) { buffer_.fill(fill); }

 protected:
  // The get area is reset to the full buffer on every call, and EOF is never returned, so the
  // stream never runs dry.
  int_type underflow() override {
    setg(buffer_.data(), buffer_.data(), buffer_.data() + buffer_.size());
    return traits_type::to_int_type(buffer_[0]);
  }

 private:
  std::array<char, 4096> buffer_{};
};

// A line of exactly `MAX_ANSWER_BYTES` is accepted. A trailing CR is not counted, as the CR LF
// case shows. One byte more cancels the question with an empty object instead of cutting the
// answer short. The endless inputs never send a newline, so they check that both input and list
// questions give up at the bound instead of reading forever.
TEST(PlainPrompter, AnswerLinesLongerThanTheBoundCancel) {
  const std::string longest(MAX_ANSWER_BYTES, 'a');
  struct Case {
    const char* what;
    std::string input;
    Json answers;
  };
  const Case cases[] = {
      {"the longest line", longest + "\n", {{"name", longest}}},
      {"the longest line with CR LF", longest + "\r\n", {{"name", longest}}},
      {"the longest line without line end", longest, {{"name", longest}}},
      {"one byte more", longest + "a\n", Json::object()},
      {"one byte more, at the end of input", longest + "a", Json::object()},
  };
  const Question name{"input", "name", "Name", {}, nullptr, {}};
  for (const Case& c : cases) {
    std::istringstream in(c.input);
    std::ostringstream out;
    PlainPrompter prompter(in, out);
    EXPECT_EQ(prompter.ask(name, PROMPT_STYLE), c.answers) << c.what;
  }
  for (char fill : {'\0', 'x'}) {
    EndlessInput endless(fill);
    std::istream in(&endless);
    std::ostringstream out;
    PlainPrompter prompter(in, out);
    EXPECT_EQ(prompter.ask(name, PROMPT_STYLE), Json::object());
    EXPECT_EQ(prompter.ask(product_list(), PROMPT_STYLE), Json::object());
  }
}

// The choice's third field, `hint` and `refusal_hint` never reach plain output. A judge that
// returns false with no message prints "Invalid input". The input then ends after "x", so the
// budget is left unanswered.
TEST(PlainPrompter, LeavesOutWhatOnlyTheTerminalShows) {
  Question machine{"list", "machine_type", "Select machine type",
                   {{"cpu-16", "cpu-16", "16 cores"}}, nullptr, {}};
  Question budget{"input", "budget", "Budget", {}, nullptr,
                  [](const std::string&) -> Verdict { return false; }};
  budget.hint = "Credits available: 5.0";
  budget.refusal_hint = "a number";
  std::istringstream in("1\nx\n");
  std::ostringstream out;
  PlainPrompter prompter(in, out);
  EXPECT_EQ(prompter.ask(machine, PROMPT_STYLE), Json({{"machine_type", "cpu-16"}}));
  EXPECT_EQ(prompter.ask(budget, PROMPT_STYLE), Json::object());
  EXPECT_EQ(out.str(), "? Select machine type\n  1) cpu-16\n? Budget\nInvalid input\n");
}

// The answer comes from the terminfo entry that `TERM` names. An unset, empty or unknown name
// counts as unable to redraw.
TEST(TerminalCanRedraw, WhatTerminfoSaysOfTheTerminal) {
  struct Case {
    const char* term;  // null: unset
    bool can;
  };
  const Case cases[] = {
      {"xterm-256color", true}, {"xterm", true},   {"dumb", false},
      {"", false},              {nullptr, false}, {"no-such-terminal", false},
  };
  const char* saved = std::getenv("TERM");
  // The value is copied, since the string `getenv` points to may change once `setenv` or
  // `unsetenv` runs.
  const std::string saved_term = saved ? saved : "";
  for (const Case& c : cases) {
    if (c.term)
      ::setenv("TERM", c.term, 1);
    else
      ::unsetenv("TERM");
    EXPECT_EQ(terminal_can_redraw(STDOUT_FILENO), c.can) << (c.term ? c.term : "(unset)");
  }
  if (saved)
    ::setenv("TERM", saved_term.c_str(), 1);
  else
    ::unsetenv("TERM");
}

TEST(PlainPrompter, RefusesMalformedQuestions) {
  std::istringstream in("x\n");
  std::ostringstream out;
  PlainPrompter prompter(in, out);
  EXPECT_THROW(prompter.ask(Question{"choice", "x", "X", {}, nullptr, {}}, PROMPT_STYLE),
               std::invalid_argument);
  EXPECT_THROW(prompter.ask(Question{"list", "x", "X", {}, nullptr, {}}, PROMPT_STYLE),
               std::invalid_argument);
}

// The write end is closed before reading so that the read sees end of input after the two answers.
// `input_ended` stays false after the last byte is used up, and turns true only once a read
// actually hits the end.
TEST(PlainConsolePrompter, ReadsTheAnswersFromTheDescriptor) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string answers = "2\nyes\n";
  ASSERT_EQ(::write(fds[1], answers.data(), answers.size()), static_cast<ssize_t>(answers.size()));
  ::close(fds[1]);
  std::ostringstream out;
  PlainConsolePrompter prompter(fds[0], out);
  EXPECT_EQ(prompter.ask(product_list(), PROMPT_STYLE), Json({{"product", "amber"}}));
  EXPECT_EQ(prompter.ask(go_confirm(), PROMPT_STYLE), Json({{"go", true}}));
  EXPECT_FALSE(prompter.input_ended());
  EXPECT_EQ(prompter.ask(go_confirm(), PROMPT_STYLE), Json::object());
  EXPECT_TRUE(prompter.input_ended());
  EXPECT_EQ(out.str(), "? Select product\n  1) vray\n  2) amber\nDefault: vray\n" +
                           std::string("? Go on?\nDefault: yes\n? Go on?\nDefault: yes\n"));
  ::close(fds[0]);
}

// `make_prompter` looks at the process's real streams, so the test works out the same condition
// here and checks that exactly one prompter type matches it.
TEST(MakePrompter, PlainUnlessBothStreamsAreATerminalThatCanRedraw) {
  std::ostringstream out;
  std::unique_ptr<Prompter> prompter = make_prompter(out);
  const bool terminal =
      stdin_is_terminal() && stdout_is_terminal() && terminal_can_redraw(STDOUT_FILENO);
  EXPECT_EQ(dynamic_cast<PlainConsolePrompter*>(prompter.get()) != nullptr, !terminal);
  EXPECT_EQ(dynamic_cast<TerminalPrompter*>(prompter.get()) != nullptr, terminal);
}

// With `NO_COLOR` unset, colour follows whether stdout is a terminal, so this test passes both
// under a terminal and when output is piped.
TEST(ColourEnabled, NoColourWhenNoColorIsSet) {
  ::setenv("NO_COLOR", "1", 1);
  EXPECT_FALSE(colour_enabled());
  ::unsetenv("NO_COLOR");
  EXPECT_EQ(colour_enabled(), stdout_is_terminal());
}

// --------------------------------------------------------- terminal --

// One exchange with the child: wait until the output holds `wait_for`
// (after what the previous step matched), then type `keys`.
struct Step {
  std::string wait_for;
  std::string keys;
};

// `output` is every byte the child wrote. `status` and `finished` come from `waitpid`, with
// `finished` set only if the child was reaped.
struct PtyRun {
  std::string output;
  int status = 0;
  bool finished = false;
  termios modes_before_signal{};  // the terminal's modes just before the signal
  termios modes_at_end{};         // the terminal's modes once the child has ended
};

// Asks `question` in a child process whose terminal is a new
// pseudo-terminal, playing `steps` on the terminal's other side. The child
// prints "RESULT <answers>" and whether its terminal modes came back. When
// `signal_after_steps` is set, that signal is sent once the steps are done.
PtyRun run_on_pty(const Question& question, bool colour, const std::vector<Step>& steps,
                  int signal_after_steps = 0) {
  PtyRun run;
  int master = -1;
  // The 24 by 80 size is what the page and window sizes in the tests below are worked out from.
  winsize size{};
  size.ws_row = 24;
  size.ws_col = 80;
  // `forkpty` makes the pseudo-terminal's other side the child's standard streams, so the prompter
  // sees a real terminal.
  pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) {
    ADD_FAILURE() << "forkpty: " << std::strerror(errno);
    return run;
  }
  // The child records its modes before asking. Modes count as restored only if all four flag words
  // and every control character match afterwards.
  if (child == 0) {
    termios before{};
    termios after{};
    ::tcgetattr(STDIN_FILENO, &before);
    TerminalPrompter prompter(STDIN_FILENO, STDOUT_FILENO, colour);
    Answers answers = prompter.ask(question, PROMPT_STYLE);
    ::tcgetattr(STDIN_FILENO, &after);
    bool same = before.c_iflag == after.c_iflag && before.c_oflag == after.c_oflag &&
                before.c_cflag == after.c_cflag && before.c_lflag == after.c_lflag &&
                std::memcmp(before.c_cc, after.c_cc, sizeof before.c_cc) == 0;
    std::string tail =
        "RESULT " + answers.dump() + (same ? " MODES RESTORED" : " MODES CHANGED") + "\n";
    // `_exit` ends the forked copy without running the parent's exit handlers or test framework
    // teardown. Exit code 3 marks a failed write of the result.
    if (::write(STDOUT_FILENO, tail.data(), tail.size()) < 0) ::_exit(3);
    ::_exit(0);
  }

  // A single 20-second deadline covers the whole exchange, and the child is killed when it runs
  // out so that a stuck prompter cannot hang the suite.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::size_t step = 0;
  std::size_t searched_from = 0;
  bool signalled = false;
  while (true) {
    // Several steps can be matched from output that has already arrived, before waiting for more.
    while (step < steps.size()) {
      std::size_t at = run.output.find(steps[step].wait_for, searched_from);
      if (at == std::string::npos) break;
      searched_from = at + steps[step].wait_for.size();
      const std::string& keys = steps[step].keys;
      if (!keys.empty() &&
          ::write(master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        ADD_FAILURE() << "cannot type on the terminal";
      ++step;
    }
    // The modes are read just before the signal, so the test can check that the prompter really
    // had the terminal in raw mode at that point.
    if (step == steps.size() && signal_after_steps != 0 && !signalled) {
      ::tcgetattr(master, &run.modes_before_signal);
      ::kill(child, signal_after_steps);
      signalled = true;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ::kill(child, SIGKILL);
      ADD_FAILURE() << "timed out; output so far:\n" << run.output;
      break;
    }
    pollfd watched{master, POLLIN, 0};
    int ready = ::poll(&watched, 1, static_cast<int>(left.count()));
    // An interrupted `poll`, or one that times out with nothing ready, loops back to the deadline
    // check.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    char buffer[4096];
    ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;  // EIO once the child has closed its side
    run.output.append(buffer, static_cast<std::size_t>(got));
  }
  // Modes are read from this side after the child has ended, which shows what the prompter left on
  // the terminal.
  if (::waitpid(child, &run.status, 0) == child) run.finished = true;
  ::tcgetattr(master, &run.modes_at_end);
  ::close(master);
  return run;
}

// The pseudo-terminal turns the child's "\n" into "\r\n", which is why the RESULT line is searched
// with "\r\n". The `ASSERT` stops the check before it reads the status of a child that was never
// reaped.
void expect_result(const PtyRun& run, const std::string& answers_json) {
  ASSERT_TRUE(run.finished);
  EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.output;
  EXPECT_NE(run.output.find("RESULT " + answers_json + " MODES RESTORED\r\n"), std::string::npos)
      << run.output;
}

// With no default the pointer starts on the first entry, and moving up from it wraps to the last.
// A default puts the pointer on that entry, and keys that are not bound, as in the seventh case,
// leave it there. Both "j"/"k" and both arrow-key forms move the pointer. The last check shows
// that the picked value is drawn after the question once the answer is taken.
TEST(TerminalPrompter, ListPointerMovesWithArrowsAndLetters) {
  Question question{"list", "pick", "Pick", {{"a", "a"}, {"b", "b"}, {"c", "c"}}, nullptr, {}};
  struct Case {
    std::string keys;
    Json default_value;
    std::string picked;
  };
  const Case cases[] = {
      {"\x1b[B\r", nullptr, "b"}, {"\x1bOB\r", nullptr, "b"}, {"jjk\r", nullptr, "b"},
      {"\x1b[A\r", nullptr, "c"}, {"\r", "c", "c"},           {"\x1b[B\x1b[B\x1b[A\n", "a", "b"},
      {"\t\x1b[1;5C\r", "b", "b"},
      // Home, End, PgUp and PgDn, and their other forms.
      {"\x1b[H\r", "c", "a"},     {"\x1b[1~\r", "c", "a"},     {"\x1b[F\r", nullptr, "c"},
      {"\x1b[4~\r", nullptr, "c"}, {"\x1b[5~\r", "c", "a"},     {"\x1b[6~\r", nullptr, "c"},
      // Typing filters, in any letter case; Enter picks the pointed match.
      {"C\r", nullptr, "c"},
      // Nothing matches: Enter leaves the question open; Backspace widens
      // again, back to the entry pointed at before.
      {"x\r\x7f\r", "b", "b"},
  };
  for (const Case& c : cases) {
    question.default_value = c.default_value;
    PtyRun run = run_on_pty(question, false, {{"(Use arrow keys)", c.keys}});
    expect_result(run, R"({"pick":")" + c.picked + R"("})");
    EXPECT_NE(run.output.find("? Pick " + c.picked + "\r\r\n"), std::string::npos) << run.output;
  }
}

// PgDn moves by the 20 entries in view, from e0 to e20, then stops at the last entry, e39. PgUp
// then goes back 20, to e19.
TEST(TerminalPrompter, PageKeysMoveByTheEntriesInView) {
  // 40 entries on 24 rows: 20 in view, between the two marks, above a free
  // last row.
  Question question{"list", "pick", "Pick", {}, nullptr, {}};
  for (int i = 0; i < 40; ++i)
    question.choices.emplace_back("e" + std::to_string(i), "e" + std::to_string(i));
  PtyRun run = run_on_pty(question, false,
                          {{"(Use arrow keys)", "\x1b[6~"},
                           {"\xc2\xbb e20", "\x1b[6~"},
                           {"\xc2\xbb e39", "\x1b[5~\r"}});
  expect_result(run, R"({"pick":"e19"})");
}

// The filter is shown after the hint and matches regardless of letter case. "CPUz" matches
// nothing, so Enter is ignored. Backspace brings "CPU" back, with the pointer on cpu-16 and cpu-32
// listed below it, so moving down picks cpu-32.
TEST(TerminalPrompter, TypedFilterShownAndNothingPickedWithoutAMatch) {
  Question question{"list",
                    "machine",
                    "Machine",
                    {{"cpu-16", "cpu-16"}, {"gpu-a10", "gpu-a10"}, {"cpu-32", "cpu-32"}},
                    nullptr,
                    {}};
  PtyRun run = run_on_pty(question, false,
                          {{"(Use arrow keys)", "CPU"},
                           {"(Use arrow keys) filter: CPU", "z"},
                           {"no entry matches the filter", "\r\x7f"},
                           {"filter: CPU\r\r\n\xc2\xbb cpu-16\r\r\n  cpu-32", "\x1b[B\r"}});
  expect_result(run, R"({"machine":"cpu-32"})");
}

// The default is shown in brackets. A refused answer shows its message after ">> " and leaves the
// text open for editing. Here the text is cleared, "4" is typed, the cursor moves left, and "1" is
// inserted before the 4, which gives "14".
TEST(TerminalPrompter, InputRefusalShownUntilAnAcceptedAnswer) {
  PtyRun run = run_on_pty(digits_input("7"), false,
                          {{"? Count (7) ", "ab\r"},
                           {">> Digits only",
                            "\x7f\x7f"
                            "4\x1b[D"
                            "1\r"}});
  expect_result(run, R"({"count":"14"})");
  EXPECT_NE(run.output.find("? Count 14\r\r\n"), std::string::npos) << run.output;
}

// Each case starts from an empty line with default "7". Cursor keys and Delete work by code point,
// so one left step passes a whole multi-byte character and Backspace removes all of it. Two kills
// that empty the line make Enter fall back to the default. In the last case the cursor sits after
// "ab", so the kill removes "ab" and leaves " cd".
TEST(TerminalPrompter, InputDefaultAndEditing) {
  struct Case {
    std::string keys;
    std::string answer;
  };
  const Case cases[] = {
      {"\r", "7"},
      {"ad\x1b[Dc\r", "acd"},
      {"12\x1b[H3\x1b[F4\r", "3124"},
      {"123\x1b[D\x1b[D\x1b[3~\r", "13"},
      {"\xc3\xa9\x1b[Dx\xe2\x82\xac\r", "x\xe2\x82\xac\xc3\xa9"},
      {"\xc3\xa9\x7f"
       "9\r",
       "9"},
      // Ctrl-U kills back to the start, Ctrl-W the word before the cursor
      // with the spaces after it.
      {"ab cd\x15x\r", "x"},
      {"ab cd\x1b[D\x15\r", "d"},
      {"ab cd  \x17\r", "ab "},
      {"ab cd\x17\x17\r", "7"},
      {"ab cd\x1b[D\x1b[D\x1b[D\x17\r", " cd"},
  };
  for (const Case& c : cases) {
    Question question{"input", "text", "Text", {}, "7", {}};
    PtyRun run = run_on_pty(question, false, {{"? Text (7) ", c.keys}});
    expect_result(run, R"({"text":")" + c.answer + R"("})");
  }
}

// The capital letter in the hint marks the default. A single "y" or "N" key answers without Enter.
// With no default, Enter and unknown keys are ignored until a yes or no key arrives. The answer is
// drawn back as Yes or No.
TEST(TerminalPrompter, ConfirmTakesYesNoOrTheDefault) {
  struct Case {
    Json default_value;
    std::string shown;
    std::string keys;
    std::string answers;
    std::string answer_shown;
  };
  const Case cases[] = {
      {true, "(Y/n)", "y", R"({"go":true})", "Yes"},
      {true, "(Y/n)", "N", R"({"go":false})", "No"},
      {false, "(y/N)", "\r", R"({"go":false})", "No"},
      {nullptr, "(y/n)", "\rx\rY", R"({"go":true})", "Yes"},
  };
  for (const Case& c : cases) {
    PtyRun run = run_on_pty(go_confirm(c.default_value), false, {{"? Go on? " + c.shown, c.keys}});
    expect_result(run, c.answers);
    EXPECT_NE(run.output.find("? Go on? " + c.answer_shown + "\r\r\n"), std::string::npos)
        << run.output;
  }
}

// Each of the three keys cancels a list, an input or a confirm question, even partway through, and
// leaves the modes restored.
TEST(TerminalPrompter, CtrlCCtrlDAndEscCancel) {
  for (const std::string keys : {"\x03", "\x04", "\x1b"}) {
    PtyRun list = run_on_pty(product_list(), false, {{"(Use arrow keys)", "\x1b[B" + keys}});
    expect_result(list, "{}");
    PtyRun input = run_on_pty(digits_input(), false, {{"? Count", "12" + keys}});
    expect_result(input, "{}");
    PtyRun confirm = run_on_pty(go_confirm(), false, {{"? Go on?", keys}});
    expect_result(confirm, "{}");
  }
}

// With colour on, the question mark, the pointer and the picked entry each get their own colour
// sequence. With colour off, no colour or bold sequence appears anywhere in the output.
TEST(TerminalPrompter, ColoursFollowTheStyle) {
  PtyRun run = run_on_pty(product_list(), true, {{"(Use arrow keys)", "\x1b[B\r"}});
  expect_result(run, R"({"product":"amber"})");
  const std::string purple_bold = "\x1b[38;2;103;58;183;1m";
  EXPECT_NE(run.output.find(purple_bold + "?\x1b[0m"), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(purple_bold + "\xc2\xbb \x1b[0m\x1b[38;2;204;84;84mamber\x1b[0m"),
            std::string::npos)
      << run.output;
  EXPECT_NE(run.output.find("\x1b[38;2;244;67;54;1mamber\x1b[0m\r\r\n"), std::string::npos)
      << run.output;

  PtyRun plain = run_on_pty(product_list(), false, {{"(Use arrow keys)", "\r"}});
  EXPECT_EQ(plain.output.find("\x1b[38;"), std::string::npos) << plain.output;
  EXPECT_EQ(plain.output.find("\x1b[1;"), std::string::npos) << plain.output;
}

// The child must end by the very signal it was sent, so the prompter has to restore the terminal
// and then let the signal take effect. The modes show the line-editing, echo and signal flags off
// while the question was open, and all of them back on afterwards. No RESULT line appears because
// `ask` never returned.
TEST(TerminalPrompter, SignalRestoresTheTerminalBeforeEndingTheProcess) {
  const tcflag_t cooked = ICANON | ECHO | ISIG;
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    PtyRun run = run_on_pty(digits_input(), false, {{"? Count", ""}}, signal_number);
    ASSERT_TRUE(run.finished);
    EXPECT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == signal_number) << signal_number;
    EXPECT_EQ(run.modes_before_signal.c_lflag & cooked, 0u) << signal_number;
    EXPECT_EQ(run.modes_at_end.c_lflag & cooked, cooked) << signal_number;
    EXPECT_EQ(run.output.find("RESULT"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("\x1b[?25h\r"), std::string::npos) << run.output;
  }
}

// A pipe has no terminal modes, so `ask` throws instead of prompting.
TEST(TerminalPrompter, RefusesSomethingThatIsNoTerminal) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  TerminalPrompter prompter(fds[0], fds[1], false);
  EXPECT_THROW(prompter.ask(digits_input(), PROMPT_STYLE), std::system_error);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace quillbarrow::cli
