// Ctrl-C or kill must stop a tool reading a pipe whatever it was doing when the signal came.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/interrupt.h"

namespace {

// A signal caught before the tool waits on its input (while it decodes what it has read,
// say) must not leave it waiting for bytes that may never come.
TEST(ToolInterrupt, ASignalBeforeAReadEndsTheInput) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int feed[2];
    if (pipe(feed) != 0) _exit(2);
    CatchInterrupts();
    EndInputOnInterrupt(feed[0]);
    raise(SIGTERM);
    // The write end stays open: without the signal this read would wait for good.
    char byte;
    const ssize_t n = read(feed[0], &byte, 1);
    _exit(n == 0 && InterruptSignal() == SIGTERM ? 0 : 1);
  }
  int status = 0;
  pid_t done = 0;
  for (int i = 0; i < 500 && done == 0; ++i) {
    done = waitpid(child, &status, WNOHANG);
    if (done == 0) usleep(10000);
  }
  if (done == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    FAIL() << "the read waited on after the signal";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
#endif
