#include "quillbarrow/cli/terminal.hpp"

// The terminal front end redraws the whole question block after every key:
// it remembers how many screen rows above the cursor the block starts, moves
// back there, clears to the end of the screen and writes the block again.
// That keeps drawing stateless (no diffing) and copes with a refusal line
// that comes and goes. Rows are counted with the terminal's width so that a
// long line that wraps is still cleared.
//
// Raw mode turns off ISIG, so Ctrl-C arrives as a key and cancels only the
// question. A signal sent from outside (kill, a closed terminal) would still
// end the process with the terminal left in raw mode, so SIGINT, SIGTERM and
// SIGHUP get a handler for as long as a question is on screen: it puts the
// saved modes back and re-raises the signal under the handler that was there
// before.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quillbarrow/text.hpp"

namespace quillbarrow::cli {

namespace {

void check_question(const Question& question) {
  if (question.type != "list" && question.type != "input" && question.type != "confirm")
    throw std::invalid_argument("unknown question type '" + question.type + "'");
  if (question.type == "list" && question.choices.empty())
    throw std::invalid_argument("list question '" + question.name + "' has no choices");
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// ---------------------------------------------------------------- plain --

// One line without its line end (LF or CR LF); false at end of input.
bool read_answer_line(std::istream& in, std::string& line) {
  if (!std::getline(in, line)) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return true;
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
  std::string lower = lower_ascii(text);
  if (lower == "y" || lower == "yes") return true;
  if (lower == "n" || lower == "no") return false;
  return std::nullopt;
}

// ------------------------------------------------------------- terminal --

constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view RESET = "\x1b[0m";
constexpr int ESCAPE_WAIT_MS = 50;
constexpr std::string_view POINTER = "\xc2\xbb ";  // "» "

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // Nowhere left to show the question; reading keys still works.
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Signal handlers cannot be handed the prompter, so the modes to put back
// live here while a question is on screen. It is the front end's only
// process-wide state: RawModeSession alone writes it and the handler alone
// reads it.
struct SignalRestoreHook {
  volatile std::sig_atomic_t armed = 0;
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  std::array<struct sigaction, 3> previous{};
};
constexpr std::array<int, 3> RESTORED_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
SignalRestoreHook signal_restore_hook;

void restore_terminal_and_reraise(int signal_number) {
  SignalRestoreHook& hook = signal_restore_hook;
  if (hook.armed) {
    hook.armed = 0;
    ::tcsetattr(hook.in_fd, TCSANOW, &hook.saved);
    static constexpr char TAIL[] = "\x1b[0m\x1b[?25h\r\n";
    if (::write(hook.out_fd, TAIL, sizeof TAIL - 1) < 0) {
      // Nothing more can be done inside a signal handler.
    }
  }
  for (std::size_t i = 0; i < RESTORED_SIGNALS.size(); ++i)
    if (RESTORED_SIGNALS[i] == signal_number)
      ::sigaction(signal_number, &hook.previous[i], nullptr);
  ::raise(signal_number);
}

// Raw mode for the life of the object, with the signal hook armed. The
// cursor, which a list hides, is shown again on the way out.
class RawModeSession {
 public:
  RawModeSession(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    if (::tcgetattr(in_fd, &saved_) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot read the terminal modes");
    SignalRestoreHook& hook = signal_restore_hook;
    hook.in_fd = in_fd;
    hook.out_fd = out_fd;
    hook.saved = saved_;
    struct sigaction action {};
    action.sa_handler = restore_terminal_and_reraise;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < RESTORED_SIGNALS.size(); ++i)
      ::sigaction(RESTORED_SIGNALS[i], &action, &hook.previous[i]);
    hook.armed = 1;

    termios raw = saved_;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW rather than TCSAFLUSH: keys typed ahead stay to be read.
    if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) {
      int error = errno;
      restore();
      throw std::system_error(error, std::generic_category(), "cannot set the terminal modes");
    }
  }
  RawModeSession(const RawModeSession&) = delete;
  RawModeSession& operator=(const RawModeSession&) = delete;
  ~RawModeSession() { restore(); }

 private:
  void restore() {
    write_all(out_fd_, SHOW_CURSOR);
    ::tcsetattr(in_fd_, TCSANOW, &saved_);
    SignalRestoreHook& hook = signal_restore_hook;
    hook.armed = 0;
    for (std::size_t i = 0; i < RESTORED_SIGNALS.size(); ++i)
      ::sigaction(RESTORED_SIGNALS[i], &hook.previous[i], nullptr);
  }

  int in_fd_;
  int out_fd_;
  termios saved_{};
};

enum class KeyKind {
  CHARACTER,
  ENTER,
  BACKSPACE,
  DELETE,
  UP,
  DOWN,
  LEFT,
  RIGHT,
  HOME,
  END,
  CANCEL,
  OTHER
};

struct Key {
  KeyKind kind;
  std::string text = {};  // for CHARACTER: the typed character (UTF-8)
};

class KeyReader {
 public:
  explicit KeyReader(int fd) : fd_(fd) {}

  Key next() {
    std::optional<unsigned char> byte = read_byte(-1);
    if (!byte) return {KeyKind::CANCEL};  // end of input or a read error
    switch (*byte) {
      case 0x03:  // Ctrl-C
      case 0x04:  // Ctrl-D
        return {KeyKind::CANCEL};
      case '\r':
      case '\n':
        return {KeyKind::ENTER};
      case 0x7f:
      case 0x08:
        return {KeyKind::BACKSPACE};
      case 0x1b:
        return escape_sequence();
      default:
        if (*byte < 0x20) return {KeyKind::OTHER};
        return character(*byte);
    }
  }

 private:
  // The whole UTF-8 character that `lead` begins, so that a character is
  // never drawn or edited in part.
  Key character(unsigned char lead) {
    std::size_t length = utf8_sequence_length(lead);
    if (length == 0) return {KeyKind::OTHER};
    std::string text(1, static_cast<char>(lead));
    while (text.size() < length) {
      std::optional<unsigned char> next = read_byte(ESCAPE_WAIT_MS);
      if (!next || (*next & 0xC0) != 0x80) return {KeyKind::OTHER};
      text += static_cast<char>(*next);
    }
    return {KeyKind::CHARACTER, text};
  }

  // A lone ESC (nothing follows within ESCAPE_WAIT_MS) cancels; CSI and SS3
  // sequences name the arrow and editing keys; anything else is ignored.
  Key escape_sequence() {
    std::optional<unsigned char> introducer = read_byte(ESCAPE_WAIT_MS);
    if (!introducer) return {KeyKind::CANCEL};
    if (*introducer != '[' && *introducer != 'O') return {KeyKind::OTHER};
    std::string parameters;
    while (true) {
      std::optional<unsigned char> byte = read_byte(ESCAPE_WAIT_MS);
      if (!byte) return {KeyKind::OTHER};
      if (*byte >= 0x40 && *byte <= 0x7e) {
        switch (*byte) {
          case 'A':
            return {KeyKind::UP};
          case 'B':
            return {KeyKind::DOWN};
          case 'C':
            return {KeyKind::RIGHT};
          case 'D':
            return {KeyKind::LEFT};
          case 'H':
            return {KeyKind::HOME};
          case 'F':
            return {KeyKind::END};
          case '~':
            if (parameters == "3") return {KeyKind::DELETE};
            if (parameters == "1" || parameters == "7") return {KeyKind::HOME};
            if (parameters == "4" || parameters == "8") return {KeyKind::END};
            return {KeyKind::OTHER};
          default:
            return {KeyKind::OTHER};
        }
      }
      parameters += static_cast<char>(*byte);
    }
  }

  // One byte; waits at most `timeout_ms` (forever when negative). Nothing
  // at end of input, on a read error or when the time runs out.
  std::optional<unsigned char> read_byte(int timeout_ms) {
    while (true) {
      if (timeout_ms >= 0) {
        pollfd watched{fd_, POLLIN, 0};
        int ready = ::poll(&watched, 1, timeout_ms);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return std::nullopt;
      }
      unsigned char byte = 0;
      ssize_t got = ::read(fd_, &byte, 1);
      if (got == 1) return byte;
      if (got < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
  }

  int fd_;
};

// "#rrggbb" and "bold" of a style text as one SGR sequence; "" when the
// style sets nothing.
std::string sgr_for(std::string_view style) {
  std::string codes;
  auto add = [&](const std::string& code) { codes += (codes.empty() ? "" : ";") + code; };
  while (!style.empty()) {
    std::size_t space = style.find(' ');
    std::string_view word = style.substr(0, space);
    style = space == std::string_view::npos ? std::string_view() : style.substr(space + 1);
    if (word == "bold") {
      add("1");
    } else if (word.size() == 7 && word[0] == '#') {
      unsigned value = 0;
      auto [end, error] = std::from_chars(word.data() + 1, word.data() + 7, value, 16);
      if (error == std::errc() && end == word.data() + 7)
        add("38;2;" + std::to_string(value >> 16) + ";" + std::to_string((value >> 8) & 0xff) +
            ";" + std::to_string(value & 0xff));
    }
  }
  return codes.empty() ? std::string() : "\x1b[" + codes + "m";
}

// Screen columns taken by `text` (one per code point).
std::size_t text_width(std::string_view text) {
  std::size_t width = 0;
  for (char c : text)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  return width;
}

struct Segment {
  std::string_view style;
  std::string text;
};
using Line = std::vector<Segment>;

std::size_t line_width(const Line& line) {
  std::size_t width = 0;
  for (const Segment& segment : line) width += text_width(segment.text);
  return width;
}

// The block of lines of the question on screen, redrawn in place.
class Canvas {
 public:
  Canvas(int out_fd, bool colour) : out_fd_(out_fd), colour_(colour) {}

  // Replaces the block drawn last by `lines` and puts the cursor on line
  // `cursor_line` at column `cursor_column`.
  void draw(const std::vector<Line>& lines, std::size_t cursor_line, std::size_t cursor_column) {
    std::string out = back_to_block_start();
    std::size_t columns = terminal_columns();
    std::vector<std::size_t> row_start;
    std::size_t rows = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) out += "\r\n";
      row_start.push_back(rows);
      out += render(lines[i]);
      std::size_t width = line_width(lines[i]);
      rows += columns == 0 || width == 0 ? 1 : (width + columns - 1) / columns;
    }
    std::size_t end_row = rows - 1;
    std::size_t target_row = row_start[cursor_line] + (columns ? cursor_column / columns : 0);
    std::size_t target_column = columns ? cursor_column % columns : cursor_column;
    if (target_row > end_row) target_row = end_row;
    if (end_row > target_row) out += "\x1b[" + std::to_string(end_row - target_row) + "A";
    out += "\r";
    if (target_column > 0) out += "\x1b[" + std::to_string(target_column) + "C";
    cursor_row_ = target_row;
    write_all(out_fd_, out);
  }

  // Draws `lines` one last time and moves below them.
  void finish(const std::vector<Line>& lines) {
    std::string out = back_to_block_start();
    for (const Line& line : lines) {
      out += render(line);
      out += "\r\n";
    }
    cursor_row_ = 0;
    write_all(out_fd_, out);
  }

  void write(std::string_view text) { write_all(out_fd_, text); }

 private:
  // Moves to the block's first row and clears from there down.
  std::string back_to_block_start() const {
    std::string out = "\r";
    if (cursor_row_ > 0) out += "\x1b[" + std::to_string(cursor_row_) + "A";
    return out + "\x1b[J";
  }

  std::string render(const Line& line) const {
    std::string out;
    for (const Segment& segment : line) {
      std::string sgr = colour_ ? sgr_for(segment.style) : std::string();
      if (sgr.empty()) {
        out += segment.text;
      } else {
        out += sgr;
        out += segment.text;
        out += RESET;
      }
    }
    return out;
  }

  std::size_t terminal_columns() const {
    winsize size{};
    if (::ioctl(out_fd_, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
  }

  int out_fd_;
  bool colour_;
  std::size_t cursor_row_ = 0;  // rows between the block's first row and the cursor
};

// One question on the terminal: its lines, its keys, its outcome.
class TerminalQuestion {
 public:
  TerminalQuestion(const Question& question, const PromptStyle& style, KeyReader& keys,
                   Canvas& canvas)
      : question_(question), style_(style), keys_(keys), canvas_(canvas) {}

  // The answer, or nothing when the user cancelled.
  std::optional<Json> run() {
    if (question_.type == "list") return run_list();
    if (question_.type == "input") return run_input();
    return run_confirm();
  }

 private:
  Line header() const {
    return {{style_.questionmark, "?"}, {"", " "}, {style_.question, question_.message}};
  }

  void finish_answered(const std::string& shown) {
    Line line = header();
    line.push_back({"", " "});
    line.push_back({style_.answer, escape_control(shown)});
    canvas_.finish({line});
  }

  void finish_cancelled() { canvas_.finish({header()}); }

  std::optional<Json> run_list() {
    const std::vector<Choice>& choices = question_.choices;
    std::size_t pointer = list_default_index(question_).value_or(0);
    canvas_.write(HIDE_CURSOR);
    while (true) {
      std::vector<Line> lines{header()};
      lines.front().push_back({"", " "});
      lines.front().push_back({style_.instruction, "(Use arrow keys)"});
      for (std::size_t i = 0; i < choices.size(); ++i) {
        if (i == pointer)
          lines.push_back(
              {{style_.pointer, std::string(POINTER)}, {style_.selected, choices[i].name}});
        else
          lines.push_back({{"", "  "}, {"", choices[i].name}});
      }
      canvas_.draw(lines, 0, line_width(lines.front()));
      Key key = keys_.next();
      if (key.kind == KeyKind::CANCEL) {
        finish_cancelled();
        return std::nullopt;
      }
      if (key.kind == KeyKind::ENTER) {
        finish_answered(choices[pointer].name);
        return choices[pointer].value;
      }
      bool up = key.kind == KeyKind::UP || (key.kind == KeyKind::CHARACTER && key.text == "k");
      bool down = key.kind == KeyKind::DOWN || (key.kind == KeyKind::CHARACTER && key.text == "j");
      if (up) pointer = (pointer + choices.size() - 1) % choices.size();
      if (down) pointer = (pointer + 1) % choices.size();
    }
  }

  std::optional<Json> run_input() {
    std::optional<std::string> fallback = input_default(question_);
    std::string text;
    std::size_t cursor = 0;  // byte offset into `text`, on a code point boundary
    std::optional<std::string> refusal;
    while (true) {
      Line line = header();
      line.push_back({"", " "});
      if (fallback) {
        line.push_back(
            {style_.instruction, std::string("(").append(escape_control(*fallback)) + ")"});
        line.push_back({"", " "});
      }
      std::size_t column = line_width(line) + text_width(std::string_view(text).substr(0, cursor));
      line.push_back({"", text});
      std::vector<Line> lines{line};
      if (refusal) lines.push_back({{"", ">> " + *refusal}});
      canvas_.draw(lines, 0, column);

      Key key = keys_.next();
      switch (key.kind) {
        case KeyKind::CANCEL:
          finish_cancelled();
          return std::nullopt;
        case KeyKind::ENTER: {
          std::string answer = text.empty() && fallback ? *fallback : text;
          refusal = refusal_for(question_, answer);
          if (!refusal) {
            finish_answered(answer);
            return answer;
          }
          break;
        }
        case KeyKind::CHARACTER:
          text.insert(cursor, key.text);
          cursor += key.text.size();
          refusal.reset();
          break;
        case KeyKind::BACKSPACE:
          if (cursor > 0) {
            std::size_t start = previous_boundary(text, cursor);
            text.erase(start, cursor - start);
            cursor = start;
            refusal.reset();
          }
          break;
        case KeyKind::DELETE:
          if (cursor < text.size()) {
            text.erase(cursor, next_boundary(text, cursor) - cursor);
            refusal.reset();
          }
          break;
        case KeyKind::LEFT:
          if (cursor > 0) cursor = previous_boundary(text, cursor);
          break;
        case KeyKind::RIGHT:
          if (cursor < text.size()) cursor = next_boundary(text, cursor);
          break;
        case KeyKind::HOME:
          cursor = 0;
          break;
        case KeyKind::END:
          cursor = text.size();
          break;
        default:
          break;
      }
    }
  }

  std::optional<Json> run_confirm() {
    std::optional<bool> fallback = confirm_default(question_);
    std::string instruction = !fallback ? "(y/n)" : *fallback ? "(Y/n)" : "(y/N)";
    while (true) {
      Line line = header();
      line.push_back({"", " "});
      line.push_back({style_.instruction, instruction});
      line.push_back({"", " "});
      canvas_.draw({line}, 0, line_width(line));
      Key key = keys_.next();
      std::optional<bool> answer;
      if (key.kind == KeyKind::CANCEL) {
        finish_cancelled();
        return std::nullopt;
      }
      if (key.kind == KeyKind::ENTER) answer = fallback;
      if (key.kind == KeyKind::CHARACTER && (key.text == "y" || key.text == "Y")) answer = true;
      if (key.kind == KeyKind::CHARACTER && (key.text == "n" || key.text == "N")) answer = false;
      if (answer) {
        finish_answered(*answer ? "Yes" : "No");
        return *answer;
      }
    }
  }

  static bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

  static std::size_t previous_boundary(const std::string& text, std::size_t at) {
    do --at;
    while (at > 0 && is_continuation(text[at]));
    return at;
  }

  static std::size_t next_boundary(const std::string& text, std::size_t at) {
    do ++at;
    while (at < text.size() && is_continuation(text[at]));
    return at;
  }

  const Question& question_;
  const PromptStyle& style_;
  KeyReader& keys_;
  Canvas& canvas_;
};

bool fd_is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace

PlainPrompter::PlainPrompter(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

Answers PlainPrompter::ask(const Question& question, const PromptStyle& /*style*/) {
  check_question(question);
  Answers answers = Json::object();
  print_plain_question(out_, question);
  std::string line;
  while (read_answer_line(in_, line)) {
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

TerminalPrompter::TerminalPrompter(int in_fd, int out_fd, bool colour, std::ostream* flush_first)
    : in_fd_(in_fd), out_fd_(out_fd), colour_(colour), flush_first_(flush_first) {}

Answers TerminalPrompter::ask(const Question& question, const PromptStyle& style) {
  check_question(question);
  if (flush_first_) flush_first_->flush();
  Canvas canvas(out_fd_, colour_);
  KeyReader keys(in_fd_);
  std::optional<Json> answer;
  {
    RawModeSession session(in_fd_, out_fd_);
    answer = TerminalQuestion(question, style, keys, canvas).run();
  }
  Answers answers = Json::object();
  if (answer) answers[question.name] = std::move(*answer);
  return answers;
}

std::unique_ptr<Prompter> make_prompter(std::istream& in, std::ostream& out) {
  if (stdin_is_terminal())
    return std::make_unique<TerminalPrompter>(STDIN_FILENO, STDOUT_FILENO, colour_enabled(), &out);
  return std::make_unique<PlainPrompter>(in, out);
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
