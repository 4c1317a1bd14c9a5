// The exit statuses the tools share, so that a script reads them alike from every tool.
#ifndef KELVO_TOOLS_COMMON_EXIT_CODE_H
#define KELVO_TOOLS_COMMON_EXIT_CODE_H

enum ToolExit : int {
  kExitSuccess = 0,
  kExitInternal = 1,
  kExitUsage = 2,
  kExitUnreadableInput = 3,
  kExitNothingDecoded = 4,
  kExitUnwritableOutput = 5,
  kExitNoPlugin = 6,
};

// A run ended by a signal exits as shells report a process the signal killed: 128 + its number
// (130 for SIGINT, 143 for SIGTERM).
constexpr int ExitForSignal(int signalNumber) {
  return 128 + signalNumber;
}

#endif
