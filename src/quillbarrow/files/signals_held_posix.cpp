/*
 * Blocks SIGINT, SIGTERM and SIGHUP on the calling thread for an object's lifetime, and restores
 * the saved mask only when blocking succeeded.
 */
#include "quillbarrow/files/signals_held_posix.hpp"

#include <pthread.h>

namespace quillbarrow {

TerminationSignalsHeld::TerminationSignalsHeld() noexcept {
  sigset_t held;
  sigemptyset(&held);
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&held, signal);
  blocked_ = ::pthread_sigmask(SIG_BLOCK, &held, &previous_) == 0;
}

TerminationSignalsHeld::~TerminationSignalsHeld() {
  if (blocked_) ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

}  // namespace quillbarrow
