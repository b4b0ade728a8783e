#include "quillbarrow/cli/terminal/terminal.hpp"

// The terminal front end redraws the whole question block after every key
// and every resize: it remembers how many screen rows above the cursor the
// block starts, moves back there, clears to the end of the screen and
// writes the block again. That keeps drawing stateless (no diffing) and
// copes with a refusal line that comes and goes.
//
// The terminal never wraps a line itself: every line is broken into rows no
// wider than the terminal (read with TIOCGWINSZ at every draw), so the rows
// of the block are known exactly. A list shows a window of its entries that
// fits the screen below the question's own rows, with a mark above and
// below saying how many entries are out of view, so the block is never
// taller than the screen and moving the pointer never pushes a copy of the
// list into the scrollback. A list keeps the (hidden) cursor on the block's
// first row, so a resize cannot change where the block starts. When the
// terminal got narrower, terminals that rewrap their lines (tmux, most
// graphical ones) have split each row above the cursor that is now too
// wide, so those rows are counted at the new width; a terminal that cuts
// lines instead then loses that many lines above the block, which is the
// lesser harm than fragments of the question left behind.
//
// Raw mode turns off ISIG, so Ctrl-C arrives as a key and cancels only the
// question. A signal sent from outside (kill, a closed terminal) would still
// end the process with the terminal left in raw mode and the block on the
// screen, so SIGINT, SIGTERM and SIGHUP get a handler for as long as a
// question is on screen: it erases the block, puts the saved modes back and
// re-raises the signal under the handler that was there before. SIGWINCH
// is blocked except while waiting for a key (ppoll with the wait mask), so
// a resize interrupts only that wait and the question is drawn again.

#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "quillbarrow/cli/messages.hpp"
#include "quillbarrow/cli/terminal/terminal_layout.hpp"
#include "quillbarrow/text/text.hpp"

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
  std::string lower = lower_ascii(text);
  if (lower == "y" || lower == "yes") return true;
  if (lower == "n" || lower == "no") return false;
  return std::nullopt;
}

// ------------------------------------------------------------- terminal --

constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";
constexpr std::string_view HIDE_CURSOR = "\x1b[?25l";
constexpr std::string_view RESET = "\x1b[0m";
constexpr std::string_view ERASE_DOWN = "\x1b[J";
constexpr int ESCAPE_WAIT_MS = 50;
constexpr std::string_view POINTER = "\xc2\xbb ";   // "» "
constexpr std::string_view ELLIPSIS = "\xe2\x80\xa6";  // "…", the end of a cut line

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

struct TerminalSize {
  std::size_t rows;
  std::size_t columns;
};

// The size of the terminal on `fd`; 24 by 80 when it does not say.
TerminalSize terminal_size(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0) return {24, 80};
  return {size.ws_row, size.ws_col};
}

// Signal handlers cannot be handed the prompter, so what the handler needs
// lives here while a question is on screen: the modes to put back, how many
// rows of the drawn block are above the cursor (to erase it), and the
// handlers to pass the signal on to. It is the front end's only
// process-wide state. RawModeSession and Canvas write it with the signals
// held (SignalsHeld), so the handler never sees it half-written or out of
// step with what is on the screen; the handler only reads it, through
// async-signal-safe calls alone.
struct SignalRestoreHook {
  volatile std::sig_atomic_t armed = 0;
  volatile std::sig_atomic_t rows_above_cursor = 0;
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  std::array<struct sigaction, 3> previous{};
};
constexpr std::array<int, 3> RESTORED_SIGNALS = {SIGINT, SIGTERM, SIGHUP};
SignalRestoreHook signal_restore_hook;

// The restored signals blocked for the life of the object.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    for (int signal_number : RESTORED_SIGNALS) sigaddset(&held, signal_number);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  ~SignalsHeld() { ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

 private:
  sigset_t previous_{};
};

void erase_block_restore_and_reraise(int signal_number) {
  SignalRestoreHook& hook = signal_restore_hook;
  if (hook.armed) {
    hook.armed = 0;
    // "\r", the move up to the block's first row, the erase and the reset,
    // put together without allocating.
    char text[64] = "\r\x1b[";
    std::size_t length = 1;
    long rows = hook.rows_above_cursor;
    if (rows > 0) {
      length = 3;
      char digits[24];
      std::size_t count = 0;
      for (; rows > 0 && count < sizeof digits; rows /= 10) digits[count++] = char('0' + rows % 10);
      while (count > 0) text[length++] = digits[--count];
      text[length++] = 'A';
    }
    static constexpr char TAIL[] = "\x1b[J\x1b[0m\x1b[?25h\r";
    for (char c : std::string_view(TAIL, sizeof TAIL - 1)) text[length++] = c;
    if (::write(hook.out_fd, text, length) < 0) {
      // Nothing more can be done inside a signal handler.
    }
    ::tcsetattr(hook.in_fd, TCSANOW, &hook.saved);
  }
  for (std::size_t i = 0; i < RESTORED_SIGNALS.size(); ++i)
    if (RESTORED_SIGNALS[i] == signal_number)
      ::sigaction(signal_number, &hook.previous[i], nullptr);
  ::raise(signal_number);
}

// SIGWINCH only has to interrupt the wait for a key: the handler does
// nothing, and the interrupted wait redraws.
void note_resize(int /*signal_number*/) {}

// Raw mode for the life of the object, with the signal hook armed and
// SIGWINCH held back except inside waits that use wait_mask(). The cursor,
// which a list hides, is shown again on the way out.
class RawModeSession {
 public:
  RawModeSession(int in_fd, int out_fd) : in_fd_(in_fd), out_fd_(out_fd) {
    if (::tcgetattr(in_fd, &saved_) != 0)
      throw std::system_error(errno, std::generic_category(), "cannot read the terminal modes");
    {
      SignalsHeld held;
      SignalRestoreHook& hook = signal_restore_hook;
      hook.in_fd = in_fd;
      hook.out_fd = out_fd;
      hook.saved = saved_;
      hook.rows_above_cursor = 0;
      struct sigaction action {};
      action.sa_handler = erase_block_restore_and_reraise;
      sigemptyset(&action.sa_mask);
      for (int signal_number : RESTORED_SIGNALS) sigaddset(&action.sa_mask, signal_number);
      for (std::size_t i = 0; i < RESTORED_SIGNALS.size(); ++i)
        ::sigaction(RESTORED_SIGNALS[i], &action, &hook.previous[i]);
      hook.armed = 1;
    }

    sigset_t resize;
    sigemptyset(&resize);
    sigaddset(&resize, SIGWINCH);
    ::pthread_sigmask(SIG_BLOCK, &resize, &previous_mask_);
    wait_mask_ = previous_mask_;
    sigdelset(&wait_mask_, SIGWINCH);
    struct sigaction on_resize {};
    on_resize.sa_handler = note_resize;  // no SA_RESTART: the wait is to end
    sigemptyset(&on_resize.sa_mask);
    ::sigaction(SIGWINCH, &on_resize, &previous_resize_);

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

  // The signal mask to wait for keys under: SIGWINCH let through.
  const sigset_t& wait_mask() const { return wait_mask_; }

 private:
  void restore() {
    write_all(out_fd_, SHOW_CURSOR);
    ::tcsetattr(in_fd_, TCSANOW, &saved_);
    {
      SignalsHeld held;
      SignalRestoreHook& hook = signal_restore_hook;
      hook.armed = 0;
      for (std::size_t i = 0; i < RESTORED_SIGNALS.size(); ++i)
        ::sigaction(RESTORED_SIGNALS[i], &hook.previous[i], nullptr);
    }
    // The old SIGWINCH action first: a resize still pending meets it, not
    // the question's.
    ::sigaction(SIGWINCH, &previous_resize_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }

  int in_fd_;
  int out_fd_;
  termios saved_{};
  sigset_t previous_mask_{};
  sigset_t wait_mask_{};
  struct sigaction previous_resize_ {};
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
  RESIZE,  // not a key: the terminal's size changed, the question is drawn again
  OTHER
};

struct Key {
  KeyKind kind;
  std::string text = {};  // for CHARACTER: the typed character (UTF-8)
};

class KeyReader {
 public:
  // Waits under `wait_mask`, which must let SIGWINCH through.
  KeyReader(int fd, const sigset_t& wait_mask) : fd_(fd), wait_mask_(wait_mask) {}

  Key next() {
    if (resized_) {
      resized_ = false;
      return {KeyKind::RESIZE};
    }
    std::optional<unsigned char> byte = read_byte(-1);
    if (!byte && resized_) {
      resized_ = false;
      return {KeyKind::RESIZE};
    }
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
      // A sequence that never ends is not read without bound.
      if (parameters.size() >= MAX_SEQUENCE_BYTES) return {KeyKind::OTHER};
      parameters += static_cast<char>(*byte);
    }
  }

  // One byte; waits at most `timeout_ms` (forever when negative). Nothing
  // at end of input, on a read error or when the time runs out. A resize
  // during the wait is noted; it ends a wait without a time-out.
  std::optional<unsigned char> read_byte(int timeout_ms) {
    while (true) {
      pollfd watched{fd_, POLLIN, 0};
      timespec wait{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1'000'000};
      int ready = ::ppoll(&watched, 1, timeout_ms < 0 ? nullptr : &wait, &wait_mask_);
      if (ready < 0 && errno == EINTR) {
        resized_ = true;
        if (timeout_ms < 0) return std::nullopt;
        continue;
      }
      if (ready <= 0) return std::nullopt;
      unsigned char byte = 0;
      ssize_t got = ::read(fd_, &byte, 1);
      if (got == 1) return byte;
      if (got < 0 && errno == EINTR) continue;
      return std::nullopt;
    }
  }

  static constexpr std::size_t MAX_SEQUENCE_BYTES = 32;

  int fd_;
  const sigset_t& wait_mask_;
  bool resized_ = false;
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

struct Segment {
  std::string_view style;
  std::string text;
};
using Segments = std::vector<Segment>;

// One line of a question's block: it wraps at the terminal's width, or,
// when `cut`, takes one row and ends in "…" when it is too wide.
struct Line {
  Segments segments;
  bool cut = false;
};

std::string flat_text(const Segments& segments) {
  std::string text;
  for (const Segment& segment : segments) text += segment.text;
  return text;
}

// What a question draws: its lines, and where the cursor rests (a line,
// and a column counted from that line's start).
struct Frame {
  std::vector<Line> lines;
  std::size_t cursor_line = 0;
  std::size_t cursor_column = 0;
};

// The block of lines of the question on screen, redrawn in place.
class Canvas {
 public:
  Canvas(int out_fd, bool colour) : out_fd_(out_fd), colour_(colour) {}

  TerminalSize size() const { return terminal_size(out_fd_); }

  // Screen rows that `line` takes at `columns` columns.
  static std::size_t rows_of(const Line& line, std::size_t columns) {
    return line.cut ? 1 : wrap_rows(flat_text(line.segments), columns).size();
  }

  // Replaces the block drawn last by `frame`, laid out for `size`.
  void draw(const Frame& frame, TerminalSize size) {
    SignalsHeld held;
    std::string out = back_to_block_start(size.columns);
    std::vector<Row> rows;
    std::size_t cursor_row = 0;
    std::size_t cursor_column = 0;
    for (std::size_t i = 0; i < frame.lines.size(); ++i) {
      std::vector<Row> line_rows = layout(frame.lines[i], size.columns);
      if (i == frame.cursor_line) {
        std::size_t row = 0;
        std::size_t column = frame.cursor_column;
        while (row + 1 < line_rows.size() && column >= line_rows[row].columns) {
          column -= line_rows[row].columns;
          ++row;
        }
        if (column >= size.columns) {  // just past a full last row
          line_rows.insert(line_rows.begin() + static_cast<std::ptrdiff_t>(row) + 1, Row{});
          ++row;
          column = 0;
        }
        cursor_row = rows.size() + row;
        cursor_column = column;
      }
      rows.insert(rows.end(), line_rows.begin(), line_rows.end());
    }
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) out += "\r\n";
      out += rows[i].text;
    }
    if (rows.size() - 1 > cursor_row) out += "\x1b[" + std::to_string(rows.size() - 1 - cursor_row) + "A";
    out += "\r";
    if (cursor_column > 0) out += "\x1b[" + std::to_string(cursor_column) + "C";

    widths_above_cursor_.clear();
    for (std::size_t i = 0; i < cursor_row; ++i) widths_above_cursor_.push_back(rows[i].columns);
    cursor_column_ = cursor_column;
    drawn_columns_ = size.columns;
    signal_restore_hook.rows_above_cursor = static_cast<std::sig_atomic_t>(cursor_row);
    write_all(out_fd_, out);
  }

  // Draws `lines` one last time and moves below them.
  void finish(const std::vector<Line>& lines) {
    SignalsHeld held;
    const std::size_t columns = size().columns;
    std::string out = back_to_block_start(columns);
    for (const Line& line : lines)
      for (const Row& row : layout(line, columns)) out += row.text + "\r\n";
    widths_above_cursor_.clear();
    cursor_column_ = 0;
    signal_restore_hook.rows_above_cursor = 0;
    write_all(out_fd_, out);
  }

  void write(std::string_view text) { write_all(out_fd_, text); }

 private:
  struct Row {
    std::string text;         // with its colours
    std::size_t columns = 0;  // columns it takes
  };

  // Moves to the block's first row and clears from there down.
  std::string back_to_block_start(std::size_t columns) const {
    std::size_t up = widths_above_cursor_.size();
    if (columns < drawn_columns_) {
      // Narrower than at the last draw: count the rows above the cursor as
      // a terminal that rewraps has split them.
      up = cursor_column_ / columns;
      for (std::size_t width : widths_above_cursor_)
        up += std::max<std::size_t>(1, (width + columns - 1) / columns);
    }
    std::string out = "\r";
    if (up > 0) out += "\x1b[" + std::to_string(up) + "A";
    return out + std::string(ERASE_DOWN);
  }

  // The rows of `line` at `columns` columns, each with its colours.
  std::vector<Row> layout(const Line& line, std::size_t columns) const {
    Segments segments = line.cut ? cut_to(line.segments, columns) : line.segments;
    std::vector<std::size_t> counts = line.cut ? std::vector<std::size_t>{columns_of(flat_text(segments))}
                                               : wrap_rows(flat_text(segments), columns);
    std::vector<Row> rows;
    std::size_t segment = 0;
    std::size_t offset = 0;  // bytes of segments[segment] already placed
    for (std::size_t count : counts) {
      Row row;
      row.columns = count;
      std::size_t left = count;
      while (left > 0 && segment < segments.size()) {
        std::string_view rest = std::string_view(segments[segment].text).substr(offset);
        std::string_view piece = first_columns(rest, left);
        row.text += render(segments[segment].style, piece);
        left -= columns_of(piece);
        offset += piece.size();
        if (offset == segments[segment].text.size()) {
          ++segment;
          offset = 0;
        }
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

  // `segments` cut to `columns` columns, the last one kept being "…" when
  // anything was cut.
  static Segments cut_to(const Segments& segments, std::size_t columns) {
    if (columns == 0 || columns_of(flat_text(segments)) <= columns) return segments;
    Segments cut;
    std::size_t left = columns - 1;
    for (const Segment& segment : segments) {
      std::string_view piece = first_columns(segment.text, left);
      left -= columns_of(piece);
      if (piece.size() < segment.text.size()) {
        cut.push_back({segment.style, std::string(piece) + std::string(ELLIPSIS)});
        break;
      }
      cut.push_back(segment);
    }
    return cut;
  }

  std::string render(std::string_view style, std::string_view text) const {
    std::string sgr = colour_ ? sgr_for(style) : std::string();
    if (sgr.empty() || text.empty()) return std::string(text);
    return sgr + std::string(text) + std::string(RESET);
  }

  int out_fd_;
  bool colour_;
  // The block drawn last: the columns of each of its rows above the
  // cursor's row, the cursor's column, and the width it was laid out for.
  std::vector<std::size_t> widths_above_cursor_;
  std::size_t cursor_column_ = 0;
  std::size_t drawn_columns_ = 0;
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
  Segments header() const {
    return {{style_.questionmark, "?"}, {"", " "}, {style_.question, question_.message}};
  }

  void finish_answered(const std::string& shown) {
    Segments line = header();
    line.push_back({"", " "});
    line.push_back({style_.answer, escape_control(shown)});
    canvas_.finish({Line{line}});
  }

  void finish_cancelled() { canvas_.finish({Line{header()}}); }

  Line entry_line(const Choice& choice, bool selected) const {
    std::string text = choice.description.empty()
                           ? choice.name
                           : messages::choice_with_description(choice.name, choice.description);
    if (selected) return {{{style_.pointer, std::string(POINTER)}, {style_.selected, text}}, true};
    return {{{"", "  "}, {"", text}}, true};
  }

  Line mark_line(std::size_t hidden, std::string (*mark)(std::size_t)) const {
    if (hidden == 0) return {{}, true};
    return {{{"", "  "}, {style_.instruction, mark(hidden)}}, true};
  }

  std::optional<Json> run_list() {
    const std::vector<Choice>& choices = question_.choices;
    std::size_t pointer = list_default_index(question_).value_or(0);
    std::size_t top = 0;
    canvas_.write(HIDE_CURSOR);
    while (true) {
      TerminalSize size = canvas_.size();
      Frame frame;
      Segments head = header();
      head.push_back({"", " "});
      head.push_back({style_.instruction, "(Use arrow keys)"});
      frame.lines.push_back({head});
      std::size_t head_rows = Canvas::rows_of(frame.lines.front(), size.columns);
      ListWindow window =
          list_window(choices.size(), pointer, top, size.rows > head_rows ? size.rows - head_rows : 0);
      top = window.top;
      if (window.marks) frame.lines.push_back(mark_line(window.top, messages::more_above));
      for (std::size_t i = window.top; i < window.top + window.shown; ++i)
        frame.lines.push_back(entry_line(choices[i], i == pointer));
      if (window.marks)
        frame.lines.push_back(
            mark_line(choices.size() - window.top - window.shown, messages::more_below));
      canvas_.draw(frame, size);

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
      Segments line = header();
      line.push_back({"", " "});
      if (fallback) {
        line.push_back(
            {style_.instruction, std::string("(").append(escape_control(*fallback)) + ")"});
        line.push_back({"", " "});
      }
      Frame frame;
      frame.cursor_column = columns_of(flat_text(line)) +
                            columns_of(std::string_view(text).substr(0, cursor));
      line.push_back({"", text});
      frame.lines.push_back({line});
      if (!question_.hint.empty()) frame.lines.push_back({{{style_.instruction, question_.hint}}});
      if (refusal) frame.lines.push_back({{{"", ">> " + *refusal}}});
      canvas_.draw(frame, canvas_.size());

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
          if (!question_.refusal_hint.empty())
            refusal = messages::refusal_with_hint(*refusal, question_.refusal_hint);
          break;
        }
        case KeyKind::CHARACTER:
          if (text.size() + key.text.size() > MAX_ANSWER_BYTES) break;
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
      Segments line = header();
      line.push_back({"", " "});
      line.push_back({style_.instruction, instruction});
      line.push_back({"", " "});
      Frame frame;
      frame.cursor_column = columns_of(flat_text(line));
      frame.lines.push_back({line});
      canvas_.draw(frame, canvas_.size());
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

TerminalPrompter::TerminalPrompter(int in_fd, int out_fd, bool colour, std::ostream* flush_first)
    : in_fd_(in_fd), out_fd_(out_fd), colour_(colour), flush_first_(flush_first) {}

Answers TerminalPrompter::ask(const Question& question, const PromptStyle& style) {
  check_question(question);
  if (flush_first_) flush_first_->flush();
  Canvas canvas(out_fd_, colour_);
  std::optional<Json> answer;
  {
    RawModeSession session(in_fd_, out_fd_);
    KeyReader keys(in_fd_, session.wait_mask());
    answer = TerminalQuestion(question, style, keys, canvas).run();
  }
  Answers answers = Json::object();
  if (answer) answers[question.name] = std::move(*answer);
  return answers;
}

std::unique_ptr<Prompter> make_prompter(std::istream& in, std::ostream& out, bool on_stderr) {
  if (on_stderr) {
    if (stdin_is_terminal() && stderr_is_terminal() && terminal_can_redraw(STDERR_FILENO)) {
      const char* no_colour = std::getenv("NO_COLOR");
      bool colour = !(no_colour != nullptr && no_colour[0] != '\0');
      return std::make_unique<TerminalPrompter>(STDIN_FILENO, STDERR_FILENO, colour, &out);
    }
    return std::make_unique<PlainPrompter>(in, out);
  }
  if (stdin_is_terminal() && stdout_is_terminal() && terminal_can_redraw(STDOUT_FILENO))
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

// ncurses' <term.h> defines every capability name as a macro (columns,
// lines, newline and hundreds more), so it comes after all other code here.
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
