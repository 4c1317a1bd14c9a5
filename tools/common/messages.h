// The tools' messages on standard error: "program: text", and paths named alike everywhere.
#ifndef KELVO_TOOLS_COMMON_MESSAGES_H
#define KELVO_TOOLS_COMMON_MESSAGES_H

#include <stdarg.h>

#include <string>

// A path as messages show it: 'name' in quotes, or "standard input" / "standard output" for
// "-" (output tells which of the two).
std::string QuotedPath(const std::string& path, bool output);

// Writes "program: " and the formatted text and a newline to standard error.
void WriteMessage(const char* program, const char* format, va_list args);

#endif
