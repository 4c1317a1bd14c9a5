/* The library's version. Usable from C and C++. */
#ifndef KELVO_ENGINE_VERSION_H
#define KELVO_ENGINE_VERSION_H

#include "kelvo_version.h"

#ifdef __cplusplus
extern "C" {
#endif

/* "MAJOR.MINOR.PATCH" of the library linked: with the shared library it can differ from the
   KELVO_VERSION_STRING a program was compiled with. */
const char* KelvoVersion(void);

#ifdef __cplusplus
}
#endif

#endif
