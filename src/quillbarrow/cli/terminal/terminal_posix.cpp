#include "quillbarrow/cli/terminal/terminal.hpp"

#include <unistd.h>

#include <cstdlib>

namespace quillbarrow::cli {

namespace {

bool fd_is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace

std::unique_ptr<Prompter> make_prompter(std::ostream& out, bool on_stderr) {
  if (on_stderr) {
    if (stdin_is_terminal() && stderr_is_terminal() && terminal_can_redraw(STDERR_FILENO)) {
      const char* no_colour = std::getenv("NO_COLOR");
      bool colour = !(no_colour != nullptr && no_colour[0] != '\0');
      return std::make_unique<TerminalPrompter>(STDIN_FILENO, STDERR_FILENO, colour, &out);
    }
    return std::make_unique<PlainConsolePrompter>(STDIN_FILENO, out);
  }
  if (stdin_is_terminal() && stdout_is_terminal() && terminal_can_redraw(STDOUT_FILENO))
    return std::make_unique<TerminalPrompter>(STDIN_FILENO, STDOUT_FILENO, colour_enabled(), &out);
  return std::make_unique<PlainConsolePrompter>(STDIN_FILENO, out);
}

bool stdin_is_terminal() { return fd_is_terminal(STDIN_FILENO); }
bool stdout_is_terminal() { return fd_is_terminal(STDOUT_FILENO); }
bool stderr_is_terminal() { return fd_is_terminal(STDERR_FILENO); }

bool colour_enabled() {
  const char* no_colour = std::getenv("NO_COLOR");
  if (no_colour != nullptr && no_colour[0] != '\0') return false;
  return stdout_is_terminal();
}

}  // namespace quillbarrow::cli

// ncurses' <term.h> defines every capability name as a macro (columns,
// lines, newline and hundreds more), so it comes after all other code here,
// and this file is compiled on its own, outside the library's unity batches.
#include <term.h>

namespace quillbarrow::cli {

bool terminal_can_redraw(int fd) {
  int error = 0;
  if (::setupterm(nullptr, fd, &error) != 0) return false;  // 0 is OK, -1 ERR
  auto has = [](const char* name) {
    const char* value = ::tigetstr(name);
    return value != nullptr && value != reinterpret_cast<const char*>(-1);
  };
  const bool can = (has("cuu") || has("cuu1")) && has("ed");
  ::del_curterm(cur_term);
  return can;
}

}  // namespace quillbarrow::cli
