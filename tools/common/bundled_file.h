// Files that ship with the sources (data/), found from the running executable.
#ifndef KELVO_TOOLS_COMMON_BUNDLED_FILE_H
#define KELVO_TOOLS_COMMON_BUNDLED_FILE_H

#include <string>

// The folder of the running executable, "." when it cannot be told.
std::string ExecutableDirectory();

// The path of data/<name>: beside the sources at builtPath (where the build put them), else
// three folders above the executable (build/<preset>/bin). Empty when neither can be read;
// *looked then lists where it looked.
std::string FindBundledFile(const char* name, const char* builtPath, std::string* looked);

#endif
