#include "quillbarrow/cli/terminal/plain_console.hpp"

// The answers are read from the descriptor directly rather than through the
// C library's stream, so that the wait for them can be one ppoll that lets
// SIGINT through: SIGINT is blocked while a question is asked and unblocked
// only inside that wait, so a Ctrl-C either ends the wait or is still
// pending when the next wait starts, never lost between a check and the
// wait.

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <streambuf>

namespace quillbarrow::cli {

namespace {

// Set by the SIGINT handler while a question is asked. A handler cannot be
// handed the prompter, so this flag is the plain front end's only
// process-wide state; it is only ever set to 1 by the handler and reset
// before a question, with SIGINT blocked.
volatile std::sig_atomic_t interrupt_noted = 0;

void note_interrupt(int /*signal_number*/) { interrupt_noted = 1; }

// SIGINT caught and held back (except inside waits under wait_mask()) for
// the life of the object, unless the process ignores SIGINT: a program
// started in the background keeps ignoring it.
class InterruptCaught {
 public:
  InterruptCaught() {
    struct sigaction current {};
    ::sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler == SIG_IGN) return;
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    ::pthread_sigmask(SIG_BLOCK, &interrupt, &previous_mask_);
    wait_mask_ = previous_mask_;
    sigdelset(&wait_mask_, SIGINT);
    interrupt_noted = 0;
    struct sigaction on_interrupt {};
    on_interrupt.sa_handler = note_interrupt;  // no SA_RESTART: the wait is to end
    sigemptyset(&on_interrupt.sa_mask);
    ::sigaction(SIGINT, &on_interrupt, &previous_action_);
    caught_ = true;
  }
  InterruptCaught(const InterruptCaught&) = delete;
  InterruptCaught& operator=(const InterruptCaught&) = delete;
  ~InterruptCaught() {
    if (!caught_) return;
    // The old action first: a SIGINT still pending meets it.
    ::sigaction(SIGINT, &previous_action_, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }

  // The mask to wait for input under (SIGINT let through); nothing when
  // SIGINT is not caught.
  const sigset_t* wait_mask() const { return caught_ ? &wait_mask_ : nullptr; }

 private:
  bool caught_ = false;
  sigset_t previous_mask_{};
  sigset_t wait_mask_{};
  struct sigaction previous_action_ {};
};

}  // namespace

// The answers' bytes from the descriptor; its end comes at the end of the
// input, on a read error, and from a SIGINT during a wait (for good: the
// question and the submission stop).
class PlainConsolePrompter::Input : public std::streambuf {
 public:
  explicit Input(int fd) : fd_(fd) {}

  // Waits from now on under a copy of `wait_mask` (nothing: plain reads).
  void wait_under(const sigset_t* wait_mask) {
    waits_ = wait_mask != nullptr;
    if (waits_) wait_mask_ = *wait_mask;
  }
  bool interrupted() const { return interrupted_; }

 protected:
  int_type underflow() override {
    while (!interrupted_) {
      if (waits_) {
        pollfd watched{fd_, POLLIN, 0};
        if (::ppoll(&watched, 1, nullptr, &wait_mask_) < 0) {
          if (errno != EINTR) break;
          interrupted_ = interrupt_noted != 0;
          continue;
        }
      }
      const ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
      return traits_type::to_int_type(buffer_[0]);
    }
    return traits_type::eof();
  }

 private:
  int fd_;
  bool waits_ = false;
  sigset_t wait_mask_{};
  bool interrupted_ = false;
  std::array<char, 4096> buffer_{};
};

PlainConsolePrompter::PlainConsolePrompter(int in_fd, std::ostream& out)
    : input_(std::make_unique<Input>(in_fd)), in_(input_.get()), plain_(in_, out) {}

PlainConsolePrompter::~PlainConsolePrompter() = default;

Answers PlainConsolePrompter::ask(const Question& question, const PromptStyle& style) {
  InterruptCaught caught;
  input_->wait_under(caught.wait_mask());
  return plain_.ask(question, style);
}

bool PlainConsolePrompter::input_ended() const {
  return plain_.input_ended() && !input_->interrupted();
}

}  // namespace quillbarrow::cli
