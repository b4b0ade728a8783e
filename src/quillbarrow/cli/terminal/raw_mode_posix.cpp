#include "quillbarrow/cli/terminal/raw_mode.hpp"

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

#include <array>
#include <cerrno>
#include <csignal>
#include <string>
#include <system_error>
#include <utility>

namespace quillbarrow::cli {

namespace {

constexpr std::string_view SHOW_CURSOR = "\x1b[?25h";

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

// Signal handlers cannot be handed the session, so what the handler needs
// lives here while a question is on screen: the modes to put back, how many
// rows of the drawn block are above the cursor (to erase it), and the
// handlers to pass the signal on to. It is the terminal front end's only
// process-wide state. The session writes it with the signals held
// (SignalsHeld), so the handler never sees it half-written or out of step
// with what is on the screen; the handler only reads it, through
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

}  // namespace

struct RawModeSession::State {
  int in_fd = -1;
  int out_fd = -1;
  termios saved{};
  sigset_t previous_mask{};
  sigset_t wait_mask{};  // SIGWINCH let through
  struct sigaction previous_resize {};
  bool resized = false;

  void restore() {
    write_all(out_fd, SHOW_CURSOR);
    ::tcsetattr(in_fd, TCSANOW, &saved);
    {
      SignalsHeld held;
      SignalRestoreHook& hook = signal_restore_hook;
      hook.armed = 0;
      for (std::size_t i = 0; i < RESTORED_SIGNALS.size(); ++i)
        ::sigaction(RESTORED_SIGNALS[i], &hook.previous[i], nullptr);
    }
    // The old SIGWINCH action first: a resize still pending meets it, not
    // the question's.
    ::sigaction(SIGWINCH, &previous_resize, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
  }
};

RawModeSession::RawModeSession(int in_fd, int out_fd) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.in_fd = in_fd;
  state.out_fd = out_fd;
  if (::tcgetattr(in_fd, &state.saved) != 0)
    throw std::system_error(errno, std::generic_category(), "cannot read the terminal modes");
  {
    SignalsHeld held;
    SignalRestoreHook& hook = signal_restore_hook;
    hook.in_fd = in_fd;
    hook.out_fd = out_fd;
    hook.saved = state.saved;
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
  ::pthread_sigmask(SIG_BLOCK, &resize, &state.previous_mask);
  state.wait_mask = state.previous_mask;
  sigdelset(&state.wait_mask, SIGWINCH);
  struct sigaction on_resize {};
  on_resize.sa_handler = note_resize;  // no SA_RESTART: the wait is to end
  sigemptyset(&on_resize.sa_mask);
  ::sigaction(SIGWINCH, &on_resize, &state.previous_resize);

  termios raw = state.saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  // TCSANOW rather than TCSAFLUSH: keys typed ahead stay to be read.
  if (::tcsetattr(in_fd, TCSANOW, &raw) != 0) {
    int error = errno;
    state.restore();
    throw std::system_error(error, std::generic_category(), "cannot set the terminal modes");
  }
}

RawModeSession::~RawModeSession() { state_->restore(); }

TerminalSize RawModeSession::size() const {
  winsize size{};
  if (::ioctl(state_->out_fd, TIOCGWINSZ, &size) != 0 || size.ws_row == 0 || size.ws_col == 0)
    return {24, 80};
  return {size.ws_row, size.ws_col};
}

void RawModeSession::write(std::string_view text) { write_all(state_->out_fd, text); }

void RawModeSession::draw(std::string_view text, std::size_t rows_above_cursor) {
  SignalsHeld held;
  signal_restore_hook.rows_above_cursor = static_cast<std::sig_atomic_t>(rows_above_cursor);
  write_all(state_->out_fd, text);
}

std::optional<unsigned char> RawModeSession::read_byte(int timeout_ms) {
  while (true) {
    pollfd watched{state_->in_fd, POLLIN, 0};
    timespec wait{timeout_ms / 1000, static_cast<long>(timeout_ms % 1000) * 1'000'000};
    int ready = ::ppoll(&watched, 1, timeout_ms < 0 ? nullptr : &wait, &state_->wait_mask);
    if (ready < 0 && errno == EINTR) {
      state_->resized = true;
      if (timeout_ms < 0) return std::nullopt;
      continue;
    }
    if (ready <= 0) return std::nullopt;
    unsigned char byte = 0;
    ssize_t got = ::read(state_->in_fd, &byte, 1);
    if (got == 1) return byte;
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

bool RawModeSession::take_resize() { return std::exchange(state_->resized, false); }

}  // namespace quillbarrow::cli
