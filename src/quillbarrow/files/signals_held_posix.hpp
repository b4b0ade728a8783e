#pragma once
// Holding back the signals that end a run (SIGINT, SIGTERM, SIGHUP) for the
// length of a step that must finish or be undone before the process ends,
// such as a temporary file between its creation and its rename.

#include <signal.h>

namespace quillbarrow {

// Blocks SIGINT, SIGTERM and SIGHUP on the calling thread while it lives;
// the destructor restores the thread's previous signal mask, so a signal
// that arrived meanwhile acts then. Never throws.
class TerminationSignalsHeld {
 public:
  TerminationSignalsHeld() noexcept;
  ~TerminationSignalsHeld();
  TerminationSignalsHeld(const TerminationSignalsHeld&) = delete;
  TerminationSignalsHeld& operator=(const TerminationSignalsHeld&) = delete;

 private:
  sigset_t previous_{};
  bool blocked_ = false;
};

}  // namespace quillbarrow
