/*
 * Derives a default output name by cutting the input at its last extension and appending another.
 */
#include "common/output_name.h"

bool IsPathSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

std::string DefaultOutputName(const std::string& input, const char* extension) {
  size_t nameStart = 0;
  for (size_t i = input.size(); i-- > 0;) {
    if (IsPathSeparator(input[i])) {
      nameStart = i + 1;
      break;
    }
  }
  const size_t dot = input.rfind('.');
  // The dot in "a.b/song" or ".song" starts no extension.
  const bool hasExtension = dot != std::string::npos && dot > nameStart;
  return (hasExtension ? input.substr(0, dot) : input) + extension;
}
