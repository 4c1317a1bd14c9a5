/*
 * Tells whether two paths lead to one file by comparing what the system reports about them.
 * Identify looks up one path, or a standard stream for "-", and SameRegularFile compares the two
 * results. It has to run before the output is opened for writing, since that would already empty a
 * shared file.
 */
#include "common/same_file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32

// The volume and the file index identify a file on Windows; stat's inode is always 0.
bool Identify(const std::string& path, DWORD standard, BY_HANDLE_FILE_INFORMATION* info) {
  if (path == "-") {
    HANDLE handle = GetStdHandle(standard);
    return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
           GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info);
  }
  // No access rights are requested, as only the file's type, attributes and index are looked at.
  HANDLE handle =
      CreateFileA(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool ok = GetFileType(handle) == FILE_TYPE_DISK && GetFileInformationByHandle(handle, info);
  CloseHandle(handle);
  return ok && (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

#else

bool Identify(const std::string& path, int standardFd, struct stat* info) {
  if (path == "-") return fstat(standardFd, info) == 0;
  return stat(path.c_str(), info) == 0;
}

#endif

} // namespace

bool SameRegularFile(const std::string& input, const std::string& output) {
#ifdef _WIN32
  BY_HANDLE_FILE_INFORMATION in, out;
  if (!Identify(input, STD_INPUT_HANDLE, &in) || !Identify(output, STD_OUTPUT_HANDLE, &out)) {
    return false;
  }
  return in.dwVolumeSerialNumber == out.dwVolumeSerialNumber &&
         in.nFileIndexHigh == out.nFileIndexHigh && in.nFileIndexLow == out.nFileIndexLow;
#else
  struct stat in, out;
  if (!Identify(input, STDIN_FILENO, &in) || !Identify(output, STDOUT_FILENO, &out)) return false;
  // Testing the type of one side is enough, since equal device and inode numbers mean the same
  // file; /dev/null on both sides is thus no match.
  return S_ISREG(in.st_mode) && in.st_dev == out.st_dev && in.st_ino == out.st_ino;
#endif
}
