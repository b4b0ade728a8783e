#pragma once
// Which front end asks the questions: the terminal one when the standard
// streams are a terminal that can redraw, else the plain one. The queries
// about the standard streams live here too.

#include <memory>
#include <ostream>

#include "quillbarrow/cli/terminal/plain_console.hpp"
#include "quillbarrow/cli/terminal/plain_prompter.hpp"
#include "quillbarrow/cli/terminal/questions.hpp"
#include "quillbarrow/cli/terminal/terminal_prompter.hpp"

namespace quillbarrow::cli {

// The terminal front end on standard input and output when both are
// terminals and terminal_can_redraw() says so for standard output (coloured
// when colour_enabled()), else the plain one on standard input and `out`.
// With `on_stderr`, standard error takes standard output's part (coloured
// when it is a terminal and NO_COLOR is unset); `out` is then standard
// error's stream.
std::unique_ptr<Prompter> make_prompter(std::ostream& out, bool on_stderr = false);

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
