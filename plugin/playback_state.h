// The playback state of the plug-in: one record, shared by the module entries, the decode
// thread and the timing entries, with one reset. The plug-in plays one file at a time.
#ifndef KELVO_PLUGIN_PLAYBACK_STATE_H
#define KELVO_PLUGIN_PLAYBACK_STATE_H

#include <atomic>
#include <cstdint>

#include "plugin/host_interface.h"
#include "plugin/settings.h"
#include "stream/stream.h"

constexpr int kTitleBufferBytes = 260;
constexpr int kPathBufferBytes = 1024;
// The host takes at most this many bytes per Write.
constexpr int kLargestWriteBytes = 8192;

// How Play starts the decode thread: CreateThread with the defaults when null. Tests put in
// one that fails, as CreateThread can.
typedef HANDLE (*StartThreadFunction)(LPTHREAD_START_ROUTINE start);

struct Playback {
  StartThreadFunction startThread; // not touched by PlaybackReset
  // Guards stream between the decode thread and the entries that start and stop it.
  CRITICAL_SECTION lock;
  Stream* stream;
  HANDLE thread; // INVALID_HANDLE_VALUE when there is none

  std::atomic<int32_t> paused;
  std::atomic<int32_t> stopRequested;
  std::atomic<int32_t> threadDone;   // the thread has posted the end of the stream and left
  std::atomic<int32_t> seekTargetMs; // -1 when no seek waits for the thread
  std::atomic<int32_t> lengthMs;     // exact, from Play until Stop
  std::atomic<int32_t> sampleRate;   // of the output as it is open

  // The stream time of the end of what has been written to the output, and the position
  // last reported (it only moves forward between seeks).
  std::atomic<int64_t> writtenEndMs;
  std::atomic<int32_t> reportedMs;

  char title[kTitleBufferBytes]; // of the file played last
  char path[kPathBufferBytes];   // of the file played last

  // Under lock and not touched by PlaybackReset: what the next Play opens with, and the
  // host's latest equaliser, which the decode thread hands to its stream between frames when
  // the generation has moved on (each EQSet moves it; 0 until the first).
  PluginSettings settings;
  char iniPath[kPathBufferBytes]; // "" when there is none
  DecoderEqualiser equaliser;
  uint32_t equaliserGeneration;
};

// The module record handed to the host, and the playback record.
extern In_Module gModule;
extern Playback gPlayback;

// Back to idle: no stream, no thread, no seek, no length. The lock and the last title stay.
void PlaybackReset(Playback* playback);

DWORD WINAPI DecodeThread(LPVOID argument);

// Module entries (module_entries.cpp).
void Config(HWND parent);
void About(HWND parent);
void Init();
void Quit();
int InfoBox(char* file, HWND parent);
int IsOurFile(char* file);
int Play(char* file);
void Pause();
void UnPause();
int IsPaused();
void Stop();
void SetVolume(int volume);
void SetPan(int pan);
void EQSet(int on, char data[10], int preamp);

// The settings (module_entries.cpp): read from the host's ini file (Init does it), and the
// dialog's choice kept for the next Play and written to that file (false when it cannot be).
void LoadSettings();
bool StoreSettings(const PluginSettings& settings);

// Timing, seeking and file information (timing.cpp).
int GetLength();
int GetOutputTime();
void SetOutputTime(int timeMs);
void GetFileInfo(char* file, char* title, int* lengthMs);

#endif
