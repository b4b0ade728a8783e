#pragma once
// The two front ends that ask questions: an interactive one for a terminal
// (raw keys, a pointer over lists, line editing, colours) and a plain one,
// one line per answer, for scripts and tests. Every POSIX terminal call of
// the tool (termios, isatty, signals) lives in this module.

#include <istream>
#include <memory>
#include <ostream>

#include "quillbarrow/cli/terminal/questions.hpp"

namespace quillbarrow::cli {

// Asks over plain text streams. Each question prints "? " and its text, then
// "  N) name" per choice of a list, then "Default: ..." when it has one
// ("yes"/"no" for a confirm), and reads one line: a list takes a choice's
// value or its 1-based number, an input the line as typed (line end and CR
// dropped), a confirm y, yes, n or no in any letter case; an empty line takes
// the default. A refusal prints its text and reads the next line; an
// unrecognised list or confirm answer, or an empty one without a default,
// prints the question again. End of input, or a line longer than
// MAX_ANSWER_BYTES, cancels.
class PlainPrompter : public Prompter {
 public:
  // Reads answers from `in` and writes questions to `out`; both must outlive
  // the prompter.
  PlainPrompter(std::istream& in, std::ostream& out);
  Answers ask(const Question& question, const PromptStyle& style) override;
  // True once the end of the input was read (a question the input ended
  // before); a line too long to take cancels without it.
  bool input_ended() const override { return in_.eof(); }

 private:
  std::istream& in_;
  std::ostream& out_;
};

// Asks on a terminal in raw mode: a list is drawn with a pointer that the
// arrow keys (either form) or j/k move and Enter picks, in a window that
// fits the screen and scrolls with the pointer, each entry with its
// description; an input line is edited with typing (up to
// MAX_ANSWER_BYTES), backspace and left/right, its default shown in
// parentheses and its hint below; a confirm takes y or n, or Enter for its
// default. Ctrl-C, Ctrl-D and Esc cancel. Lines wrap at the terminal's
// width, read at every draw, and a resize draws the question again. The
// terminal's modes are restored on every way out; SIGINT, SIGTERM and
// SIGHUP first erase the question, then restore the modes and are
// re-raised. The answered question stays on screen with its answer.
class TerminalPrompter : public Prompter {
 public:
  // Reads keys from `in_fd` (a terminal) and draws on `out_fd`, with colours
  // when `colour` is set. `flush_first`, when given, is flushed before each
  // question is drawn, so that text written to it comes out first.
  TerminalPrompter(int in_fd, int out_fd, bool colour, std::ostream* flush_first = nullptr);
  // Throws std::system_error when `in_fd` is not a terminal whose modes can
  // be read and set.
  Answers ask(const Question& question, const PromptStyle& style) override;

 private:
  int in_fd_;
  int out_fd_;
  bool colour_;
  std::ostream* flush_first_;
};

// The terminal front end on standard input and output when both are
// terminals and terminal_can_redraw() says so for standard output (coloured
// when colour_enabled()), else the plain one on `in` and `out`. With
// `on_stderr`, standard error takes standard output's part (coloured when it
// is a terminal and NO_COLOR is unset); `out` is then standard error's stream.
std::unique_ptr<Prompter> make_prompter(std::istream& in, std::ostream& out,
                                        bool on_stderr = false);

// Whether terminfo knows the terminal that TERM names and says it can move
// the cursor up and clear to the end of the screen (not so for "dumb", nor
// with TERM unset or unknown). `fd` is the terminal written to.
bool terminal_can_redraw(int fd);

// Whether the standard streams are terminals.
bool stdin_is_terminal();
bool stdout_is_terminal();
bool stderr_is_terminal();

// False when NO_COLOR is set to a non-empty text or standard output is not a
// terminal, else true.
bool colour_enabled();

}  // namespace quillbarrow::cli
