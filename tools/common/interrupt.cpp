#include "common/interrupt.h"

#include <signal.h>
#include <string.h>

namespace {

// The one thing a handler may touch.
volatile sig_atomic_t gCaught = 0;

void Note(int signalNumber) {
  gCaught = signalNumber;
}

} // namespace

void CatchInterrupts() {
#ifdef _WIN32
  signal(SIGINT, Note);
  signal(SIGTERM, Note);
#else
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = Note;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0; // no SA_RESTART
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
#endif
}

int InterruptSignal() {
  return gCaught;
}
