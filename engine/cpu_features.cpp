// The one-time choice of the kernels' build.
#include "engine/cpu_features.h"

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

} // namespace

CpuPath ChosenCpuPath() {
  // Initialised once, thread-safely, and never written again.
  static const CpuPath path = DetectCpuPath();
  return path;
}
