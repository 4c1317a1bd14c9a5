/*
 * Words the tools' messages and prints them; vfprintf uses up args, so a caller must not read it
 * again.
 */
#include "common/messages.h"

#include <stdio.h>

std::string QuotedPath(const std::string& path, bool output) {
  if (path == "-") return output ? "standard output" : "standard input";
  return "'" + path + "'";
}

void WriteMessage(const char* program, const char* format, va_list args) {
  fprintf(stderr, "%s: ", program);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
}
