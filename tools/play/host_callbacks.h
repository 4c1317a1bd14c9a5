// The host's callbacks in the module record: the visualisation and DSP calls, counted and
// checked against the format the output was opened with, and the bit rate the plug-in sets.
#ifndef KELVO_TOOLS_PLAY_HOST_CALLBACKS_H
#define KELVO_TOOLS_PLAY_HOST_CALLBACKS_H

#include <atomic>

#include "plugin/host_interface.h"

// --dsp-double: the DSP doubles every sample frame.
extern std::atomic<bool> gDspDouble;
extern std::atomic<int> gLastBitrate;
extern std::atomic<long> gSaBlocks, gVsaBlocks, gDspBlocks;

// Every play of a playlist starts from zero counts; the DSP setting stays for the run.
void ResetCallbacks();

// Hands the record the host's window, callbacks and output module.
void ConnectModule(In_Module* module, HWND window, HMODULE library);

#endif
