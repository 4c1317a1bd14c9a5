/*
 * Locates a data file that belongs with the tools, trying the path fixed by the caller first and
 * then one relative to the running executable.
 */
#include "common/bundled_file.h"

#include <stdio.h>
#include <sys/stat.h>

#include "common/output_name.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <limits.h>
#include <unistd.h>
#endif

namespace {

// fopen can succeed on a directory, so stat rules that out first; opening then proves read
// permission.
bool IsReadableFile(const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

} // namespace

std::string ExecutableDirectory() {
#ifdef _WIN32
  char buffer[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  const std::string path = n > 0 && n < MAX_PATH ? std::string(buffer, n) : std::string();
#else
  char buffer[PATH_MAX];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  const std::string path = n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
#endif
  // "/opt/bin/tool" gives "/opt/bin"; an empty path skips the loop and gives ".".
  for (size_t i = path.size(); i-- > 0;) {
    if (IsPathSeparator(path[i])) return path.substr(0, i);
  }
  return ".";
}

// On failure returns an empty string, with looked listing the paths tried, separated by commas.
std::string FindBundledFile(const char* name, const char* builtPath, std::string* looked) {
  const std::string candidates[] = {builtPath, ExecutableDirectory() + "/../../../data/" + name};
  looked->clear();
  for (const std::string& candidate : candidates) {
    if (candidate.empty()) continue;
    if (IsReadableFile(candidate)) return candidate;
    *looked += (looked->empty() ? "" : ", ") + candidate;
  }
  return std::string();
}
