/*
 * Counts the plug-in's end-of-stream messages in gEndMessages and reports a failed check for
 * messages the host does not expect. On Windows a posted message waits in the queue of the thread
 * that created the window until PumpMessages dispatches it to HostWindowProc. Elsewhere the
 * plug-in reaches HostPost through gHostWindow as a plain call, so there is nothing to pump.
 */
#include "play/host_window.h"

#include <stdio.h>

#include "play/play_report.h"
#include "play/sound_card.h"

// Atomic because HostPost increments it on the plug-in's decode thread while the play loop reads
// it.
std::atomic<int> gEndMessages{0};

#ifdef _WIN32

namespace {

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WA_MPEG_EOF) {
    ++gEndMessages;
    return 0;
  }
  // A host request (the plug-in asks for the ini file's path at Init): this host answers
  // none, as the player's contract allows.
  if (message == WM_USER) return 0;
  if (message >= WM_USER) {
    Fail(kCheckMessage, "the plug-in posted message %u, not %d.", message, WM_WA_MPEG_EOF);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

const char kWindowClass[] = "KelvoPlayHost";

} // namespace

// A message-only window: it receives the posted messages and is never shown.
HWND CreateHostWindow() {
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = HostWindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kWindowClass;
  if (RegisterClassA(&windowClass) == 0) {
    Say("cannot register the window class (error %lu).", GetLastError());
    return nullptr;
  }
  HWND window = CreateWindowExA(0, kWindowClass, kProgram, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                windowClass.hInstance, nullptr);
  if (window == nullptr) Say("cannot create the message window (error %lu).", GetLastError());
  return window;
}

void DestroyHostWindow(HWND window) {
  // The window goes first: Windows refuses to unregister a class that still has a window.
  DestroyWindow(window);
  UnregisterClassA(kWindowClass, GetModuleHandleA(nullptr));
}

void PumpMessages() {
  MSG message;
  // PeekMessageA returns at once on an empty queue, so the caller's polling goes on. It sees only
  // the calling thread's messages.
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

#else

namespace {

// Called from the plug-in's decode thread.
void HostPost(HWND__*, UINT message, WPARAM, LPARAM) {
  if (message == WM_WA_MPEG_EOF) {
    ++gEndMessages;
  } else {
    Fail(kCheckMessage, "the plug-in posted message %u, not %d.", message, WM_WA_MPEG_EOF);
  }
}

void HostMessageBox(HWND__*, const char* text, const char* caption, UINT) {
  // A null pointer for %s is undefined behaviour, so a null caption or text prints as empty.
  fprintf(stderr, "[%s] %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
}

HWND__ gHostWindow = {HostPost, HostMessageBox, nullptr};

} // namespace

HWND CreateHostWindow() {
  gHostWindow.context = &gCard;
  return &gHostWindow;
}

void DestroyHostWindow(HWND) {}

void PumpMessages() {}

#endif
