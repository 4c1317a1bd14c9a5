// Whether two paths of a tool's command line name one regular file: the output must
// never overwrite the input, however the two are spelt (./x, a symlink, a hard link).
#ifndef KELVO_TOOLS_COMMON_SAME_FILE_H
#define KELVO_TOOLS_COMMON_SAME_FILE_H

#include <string>

// True when input and output are the same regular file, compared by device and file
// number rather than by name. "-" stands for standard input (for input) and standard
// output (for output). False when either cannot be looked at (an output not yet there).
bool SameRegularFile(const std::string& input, const std::string& output);

#endif
