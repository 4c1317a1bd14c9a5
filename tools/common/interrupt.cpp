#include "common/interrupt.h"

#include <signal.h>
#include <string.h>
#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace {

// What a handler may touch.
volatile sig_atomic_t gCaught = 0;
volatile sig_atomic_t gInput = -1;     // the fd to end, -1: none
volatile sig_atomic_t gEmptyFile = -1; // /dev/null, open for reading

void Note(int signalNumber) {
  gCaught = signalNumber;
#ifndef _WIN32
  // dup2 is async-signal-safe; a read blocked at this moment ends with EINTR, every later one
  // finds the end of /dev/null.
  if (gInput >= 0 && gEmptyFile >= 0) {
    const int saved = errno;
    dup2(gEmptyFile, gInput);
    errno = saved;
  }
#endif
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

void EndInputOnInterrupt(int fd) {
#ifndef _WIN32
  if (gEmptyFile < 0) gEmptyFile = open("/dev/null", O_RDONLY | O_CLOEXEC);
  gInput = fd;
  // A signal caught before this call still ends the input.
  if (gCaught != 0 && gEmptyFile >= 0) dup2(gEmptyFile, fd);
#else
  (void)fd;
#endif
}
