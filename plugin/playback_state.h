// Playback state of the plug-in: one set per process, shared by the module
// entries, the decode thread and the timing entries. The plug-in plays one file
// at a time.
#ifndef KELVO_PLUGIN_PLAYBACK_STATE_H
#define KELVO_PLUGIN_PLAYBACK_STATE_H

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "engine/decoder.h"
#include "plugin/host_interface.h"

constexpr int kTitleBufferBytes = 260;
// One frame is at most 1152 sample frames of 2 channels (4608 bytes); the rest
// is room for a DSP that returns more sample frames than it was given.
constexpr int kPcmBufferBytes = 9216;

// Stream parameters of the last decoded frame. The decode thread writes them
// and the host's threads read them without the lock, hence one atomic a field.
struct SharedStreamInfo {
  std::atomic<int32_t> version{0};
  std::atomic<int32_t> layer{0};
  std::atomic<int32_t> bitrate{0};
  std::atomic<int32_t> sampleRate{0};
  std::atomic<int32_t> channels{0};
  std::atomic<int32_t> enhancement{0};
};

// The module record handed to the host.
extern In_Module gModule;

// Everything below is zero or none at load, except threadHandle.
extern std::atomic<FILE*> currentFile;
extern std::atomic<DecoderInstance*> currentDecoder;
extern SharedStreamInfo streamInfo;
extern CRITICAL_SECTION decoderLock;
extern char titleBuffer[kTitleBufferBytes];
extern uint8_t* writeCursor;
extern std::atomic<int32_t> paused;
extern std::atomic<int32_t> stopRequested;
extern HANDLE threadHandle; // INVALID_HANDLE_VALUE when there is none
extern std::atomic<uint32_t> decodedSamples;
extern std::atomic<uint32_t> bitrateSum;
extern std::atomic<uint32_t> frameCount;
// Sizes and positions count audio bytes: a leading ID3v2 tag is left out.
extern std::atomic<int32_t> fileSize;
extern std::atomic<int32_t> bytesConsumed;
extern std::atomic<int32_t> lastLength;
extern std::atomic<int32_t> audioStart; // file offset of the first audio byte
extern int32_t outputChannels;          // as the output was opened; set before the thread starts

void StoreStreamInfo(const StreamInfo& info);

// The decoder callbacks of both instances of a Play (decode_thread.cpp).
uint32_t FileReadCallback(void* user, uint8_t* buffer, uint32_t count);
int BufferSink(DecoderInstance* instance, void* user, const int16_t* samples, uint32_t count);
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

// Timing, seeking and file information (timing.cpp).
int GetLength();
int GetOutputTime();
void SetOutputTime(int timeMs);
void GetFileInfo(char* file, char* title, int* lengthMs);

#endif
