// The one-time choice of the kernels' build.
#include "engine/cpu_features.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

CpuPath CpuPathFor(bool hasAvx2, const char* setting) {
  if (setting != nullptr && std::strcmp(setting, "baseline") == 0) return kCpuBaseline;
  return hasAvx2 ? kCpuAvx2 : kCpuBaseline;
}

namespace {

CpuPath DetectCpuPath() {
  bool hasAvx2 = false;
#if KELVO_X86
  // Also true only where the system saves the 256-bit registers.
  __builtin_cpu_init();
  hasAvx2 = __builtin_cpu_supports("avx2") != 0;
#endif
  return CpuPathFor(hasAvx2, std::getenv("KELVO_CPU"));
}

// The choice, once made: -1 before. Not a guarded local static, whose guard would link the
// C++ runtime's exception support into the DLL. Threads that race on the first call all
// compute and store the same value, and DecoderInitialise makes that call (BuildSynthWindow).
std::atomic<int> chosenPath{-1};

} // namespace

CpuPath ChosenCpuPath() {
  int path = chosenPath.load(std::memory_order_relaxed);
  if (path < 0) {
    path = DetectCpuPath();
    chosenPath.store(path, std::memory_order_relaxed);
  }
  return static_cast<CpuPath>(path);
}
