// The few Windows calls the plug-in and its stand-in host make. On Windows they
// are the real ones; elsewhere a stand-in of the same names over the C++
// standard library, so that the same plug-in source builds and runs natively.
// This is the only place in the project that includes a platform header.
#ifndef KELVO_PLUGIN_PLATFORM_H
#define KELVO_PLUGIN_PLATFORM_H

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdlib>
#include <cstring>

#define KELVO_EXPORT extern "C" __declspec(dllexport)

// Text shown to the host (message boxes) ends its lines so.
constexpr char kHostNewline[] = "\r\n";

// UTF-8 into the ANSI code page, by way of UTF-16; characters the code page lacks become
// '?'. Cut to outSize bytes at a character boundary, always NUL-terminated.
inline void Utf8ToHostText(const char* utf8, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  out[0] = '\0';
  if (utf8 == nullptr || outSize == 1) return;
  const int wideCount = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  if (wideCount <= 0) return;
  // Tag text fits the stack buffer; longer text goes to the heap.
  wchar_t local[1024];
  wchar_t* wide = local;
  if (wideCount > 1024) {
    wide = static_cast<wchar_t*>(malloc(sizeof(wchar_t) * static_cast<size_t>(wideCount)));
    if (wide == nullptr) return;
  }
  if (MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, wideCount) == wideCount) {
    const int room = outSize - 1 > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(outSize - 1);
    // The most UTF-16 units (without the NUL) whose ANSI text fits, found by halving: a
    // double-byte code page gives no byte count per unit.
    int low = 0;
    int high = wideCount - 1;
    while (low < high) {
      const int middle = low + (high - low + 1) / 2;
      const int bytes = WideCharToMultiByte(CP_ACP, 0, wide, middle, nullptr, 0, nullptr, nullptr);
      if (bytes > 0 && bytes <= room) {
        low = middle;
      } else {
        high = middle - 1;
      }
    }
    // Never half of a surrogate pair.
    if (low > 0 && low < wideCount - 1 && wide[low - 1] >= 0xD800 && wide[low - 1] < 0xDC00) --low;
    const int written =
        low > 0 ? WideCharToMultiByte(CP_ACP, 0, wide, low, out, room, nullptr, nullptr) : 0;
    out[written > 0 ? written : 0] = '\0';
  }
  if (wide != local) free(wide);
}

#else

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <dlfcn.h>
#include <link.h>

#define KELVO_EXPORT extern "C" __attribute__((visibility("default")))
#define WINAPI
#define __cdecl

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef void* LPVOID;
typedef void* HANDLE;
typedef void* HINSTANCE;
typedef intptr_t LRESULT;
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define MB_ICONINFORMATION 0x40u
#define MB_ICONERROR 0x10u
#define DLL_PROCESS_ATTACH 1
#define WM_USER 0x0400u

// A window is an opaque handle that the host supplies: messages posted to it
// and message boxes shown over it go to the host's callbacks, and messages sent
// to it to the send callback, whose answer SendMessageA returns (0 without one).
// The callbacks may be called from any thread.
struct HWND__ {
  void (*post)(HWND__* window, UINT message, WPARAM wParam, LPARAM lParam);
  void (*messageBox)(HWND__* window, const char* text, const char* caption, UINT type);
  void* context;
  LRESULT (*send)(HWND__* window, UINT message, WPARAM wParam, LPARAM lParam) = nullptr;
};
typedef HWND__* HWND;

inline LRESULT SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr || window->send == nullptr) return 0;
  return window->send(window, message, wParam, lParam);
}

inline BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (window == nullptr || window->post == nullptr) return FALSE;
  window->post(window, message, wParam, lParam);
  return TRUE;
}

inline int MessageBoxA(HWND parent, const char* text, const char* caption, UINT type) {
  if (parent != nullptr && parent->messageBox != nullptr) {
    parent->messageBox(parent, text, caption, type);
  } else {
    fprintf(stderr, "[%s] %s\n", caption, text);
  }
  return 1; // IDOK
}

// A critical section may be entered again by the thread that holds it.
struct CRITICAL_SECTION {
  std::recursive_mutex mutex;
};
inline void InitializeCriticalSection(CRITICAL_SECTION*) {}
inline void DeleteCriticalSection(CRITICAL_SECTION*) {}
inline void EnterCriticalSection(CRITICAL_SECTION* section) {
  section->mutex.lock();
}
inline void LeaveCriticalSection(CRITICAL_SECTION* section) {
  section->mutex.unlock();
}

inline void Sleep(DWORD milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

namespace platform_detail {
struct Thread {
  std::thread thread;
};
} // namespace platform_detail

inline HANDLE CreateThread(void* /*security*/, size_t /*stackSize*/, LPTHREAD_START_ROUTINE start,
                           LPVOID argument, DWORD /*flags*/, DWORD* threadId) {
  auto* handle = new (std::nothrow) platform_detail::Thread;
  if (handle == nullptr) return nullptr;
  // std::thread reports a failed start only by throwing; Windows returns null.
  try {
    handle->thread = std::thread([start, argument] { start(argument); });
  } catch (const std::system_error&) {
    delete handle;
    return nullptr;
  }
  if (threadId != nullptr) *threadId = 0;
  return handle;
}

inline DWORD WaitForSingleObject(HANDLE handle, DWORD /*milliseconds: always INFINITE here*/) {
  auto* thread = static_cast<platform_detail::Thread*>(handle);
  if (thread->thread.joinable()) thread->thread.join();
  return 0;
}

inline BOOL CloseHandle(HANDLE handle) {
  auto* thread = static_cast<platform_detail::Thread*>(handle);
  if (thread->thread.joinable()) thread->thread.detach();
  delete thread;
  return TRUE;
}

constexpr char kHostNewline[] = "\n";

// The host's text is UTF-8 here: copied, cut to outSize bytes at a character boundary (a
// truncated lead byte and its continuation bytes go together), always NUL-terminated.
inline void Utf8ToHostText(const char* utf8, char* out, size_t outSize) {
  if (out == nullptr || outSize == 0) return;
  if (utf8 == nullptr) utf8 = "";
  size_t length = 0;
  while (length < outSize && utf8[length] != '\0')
    ++length;
  if (length == outSize) {
    length = outSize - 1;
    // The character whose lead byte is among the last three kept may run past the cut.
    for (size_t i = length, steps = 0; i > 0 && steps < 3; --i, ++steps) {
      const unsigned char c = static_cast<unsigned char>(utf8[i - 1]);
      if ((c & 0xC0) == 0x80) continue; // a continuation byte
      const size_t bytes = c >= 0xF8 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      if (i - 1 + bytes > length) length = i - 1;
      break;
    }
  }
  memcpy(out, utf8, length);
  out[length] = '\0';
}

// Loading the plug-in module, for the host.
typedef void* HMODULE;
inline HMODULE LoadLibraryA(const char* path) {
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}
inline void* GetProcAddress(HMODULE module, const char* name) {
  return dlsym(module, name);
}
inline BOOL FreeLibrary(HMODULE module) {
  return dlclose(module) == 0;
}

// The file a module handle of LoadLibraryA was loaded from; 0 for a null handle, or when the
// name and its NUL do not fit, as Windows reports a cut name.
inline DWORD GetModuleFileNameA(HMODULE module, char* out, DWORD size) {
  const link_map* map = nullptr;
  if (module == nullptr || out == nullptr || size == 0 ||
      dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_name == nullptr)
    return 0;
  const size_t length = strlen(map->l_name);
  if (length >= size) return 0;
  memcpy(out, map->l_name, length + 1);
  return static_cast<DWORD>(length);
}

// The host's ini file as Windows reads and writes it (private_profile.cpp): one key of a
// [section], names compared without case. Reading copies the value, or defaultValue when the
// file, the section or the key is not there, cut to size - 1 bytes, and returns its length.
// Writing sets the key's value, adding the key, the section or the file as needed.
DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultValue,
                               char* out, DWORD size, const char* path);
BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* path);

#endif

#endif
