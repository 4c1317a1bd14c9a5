// The output a tool writes when none is named: the input's name with another extension, in the
// input's folder, as lame and sox name theirs.
#ifndef KELVO_TOOLS_COMMON_OUTPUT_NAME_H
#define KELVO_TOOLS_COMMON_OUTPUT_NAME_H

#include <string>

// True for a character that ends a folder in a path ('/', and on Windows also '\' and ':').
bool IsPathSeparator(char c);

// input with the extension of its last path component replaced by extension (".wav"); a name
// without one gets extension appended.
std::string DefaultOutputName(const std::string& input, const char* extension);

#endif
