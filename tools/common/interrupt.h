// Ctrl-C and kill: the handler only notes the signal, the tool's loop looks at it between
// frames and finishes what it wrote before it exits.
#ifndef KELVO_TOOLS_COMMON_INTERRUPT_H
#define KELVO_TOOLS_COMMON_INTERRUPT_H

// Catches SIGINT and SIGTERM. A blocking read is not restarted after one, so that a tool
// waiting on a pipe notices it.
void CatchInterrupts();

// The signal caught, 0 while none was.
int InterruptSignal();

// Once a signal is caught, reads of fd find its end: a tool that was about to wait on a pipe
// stops as surely as one already waiting, whose read the signal cuts short. POSIX only.
void EndInputOnInterrupt(int fd);

#endif
