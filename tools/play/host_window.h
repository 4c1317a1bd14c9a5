// The host's message target: the plug-in posts its end-of-stream message to it (and may show
// a message box over it). On Windows a message-only window, elsewhere the platform layer's
// callbacks.
#ifndef KELVO_TOOLS_PLAY_HOST_WINDOW_H
#define KELVO_TOOLS_PLAY_HOST_WINDOW_H

#include <atomic>

#include "plugin/host_interface.h"

// The end-of-stream messages received since the play began.
extern std::atomic<int> gEndMessages;

// Null when the window cannot be made (said why).
HWND CreateHostWindow();
void DestroyHostWindow(HWND window);

// Delivers the messages posted to the window (nothing to do where they are calls).
void PumpMessages();

#endif
