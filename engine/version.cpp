// The version string compiled into the library, from the generated kelvo_version.h.
#include "engine/version.h"

extern "C" const char* KelvoVersion(void) {
  return KELVO_VERSION_STRING;
}
