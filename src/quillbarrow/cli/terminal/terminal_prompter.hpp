#pragma once
// The front end for a person at a terminal: the question drawn in place,
// keys read in raw mode.

#include <ostream>

#include "quillbarrow/cli/terminal/questions.hpp"

namespace quillbarrow::cli {

// Asks on a terminal in raw mode: a list is drawn with a pointer that the
// arrow keys (either form), j/k, Home, End, PgUp and PgDn move and Enter
// picks, in a window that fits the screen and scrolls with the pointer, each
// entry with its description; typed text filters the entries (Backspace
// widens them again), after which j and k are typed like any letter. An
// input line is edited with typing (up to MAX_ANSWER_BYTES), Backspace,
// Delete, left/right, Home/End, Ctrl-U (delete to the start) and Ctrl-W
// (delete the word before the cursor), its default shown in parentheses and
// its hint below; a confirm takes y or n, or Enter for its default.
// Ctrl-C, Ctrl-D and Esc cancel. Lines wrap at the terminal's width, read at
// every draw, and a resize draws the question again. The terminal's modes
// are restored on every way out; SIGINT, SIGTERM and SIGHUP first erase the
// question, then restore the modes and are re-raised. The answered question
// stays on screen with its answer.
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

}  // namespace quillbarrow::cli
