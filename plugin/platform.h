// The few Windows calls the plug-in and its stand-in host make. On Windows they
// are the real ones; elsewhere a stand-in of the same names over the C++
// standard library, so that the same plug-in source builds and runs natively.
// This is the only place in the project that includes a platform header.
#ifndef KELVO_PLUGIN_PLATFORM_H
#define KELVO_PLUGIN_PLATFORM_H

#ifdef _WIN32

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#define KELVO_EXPORT extern "C" __declspec(dllexport)

#else

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include <dlfcn.h>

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
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

#define TRUE 1
#define FALSE 0
#define INFINITE 0xFFFFFFFFu
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))
#define MB_ICONINFORMATION 0x40u
#define DLL_PROCESS_ATTACH 1

// A window is an opaque handle that the host supplies: messages posted to it
// and message boxes shown over it go to the host's callbacks. Both callbacks
// may be called from any thread.
struct HWND__ {
  void (*post)(HWND__* window, UINT message, WPARAM wParam, LPARAM lParam);
  void (*messageBox)(HWND__* window, const char* text, const char* caption, UINT type);
  void* context;
};
typedef HWND__* HWND;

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
// Tests set this to make the next CreateThread fail as it can on Windows.
inline bool gFailNextThread = false;
} // namespace platform_detail

inline HANDLE CreateThread(void* /*security*/, size_t /*stackSize*/, LPTHREAD_START_ROUTINE start,
                           LPVOID argument, DWORD /*flags*/, DWORD* threadId) {
  if (platform_detail::gFailNextThread) {
    platform_detail::gFailNextThread = false;
    return nullptr;
  }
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

#endif

#endif
