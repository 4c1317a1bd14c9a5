// The two records through which the player host and an input plug-in meet,
// version 0x100, declared from their binary layout: every field is 4 bytes on
// Win32 and every function pointer uses the C calling convention.
#ifndef KELVO_PLUGIN_HOST_INTERFACE_H
#define KELVO_PLUGIN_HOST_INTERFACE_H

#include <cstddef>

#include "plugin/platform.h"

#define IN_MODULE_VERSION 0x100
// Posted to the host's main window when a file has played out.
#define WM_WA_MPEG_EOF 1026

struct Out_Module {
  int version;
  char* description;
  int id;
  HWND hMainWindow;
  HINSTANCE hDllInstance;
  void(__cdecl* Config)(HWND parent);
  void(__cdecl* About)(HWND parent);
  void(__cdecl* Init)();
  void(__cdecl* Quit)();
  // Returns the maximum latency in ms, negative on failure.
  int(__cdecl* Open)(int sampleRate, int channels, int bitsPerSample, int bufferMs,
                     int prebufferMs);
  void(__cdecl* Close)();
  int(__cdecl* Write)(char* buffer, int bytes);
  int(__cdecl* CanWrite)();  // bytes that can be written now
  int(__cdecl* IsPlaying)(); // nonzero while written audio still plays
  int(__cdecl* Pause)(int pause);
  void(__cdecl* SetVolume)(int volume);
  void(__cdecl* SetPan)(int pan);
  void(__cdecl* Flush)(int timeMs);
  int(__cdecl* GetOutputTime)();  // ms played
  int(__cdecl* GetWrittenTime)(); // ms written
};

struct In_Module {
  int version;
  const char* description;
  HWND hMainWindow;       // host writes
  HINSTANCE hDllInstance; // host writes
  // Pairs of zero-terminated strings (extension, description), ended by an empty string.
  const char* FileExtensions;
  int is_seekable;
  int UsesOutputPlug;
  void(__cdecl* Config)(HWND parent);
  void(__cdecl* About)(HWND parent);
  void(__cdecl* Init)();
  void(__cdecl* Quit)();
  // file null or "" means the playing file; title (may be null) holds at least
  // 260 chars; length (may be null) in ms.
  void(__cdecl* GetFileInfo)(char* file, char* title, int* lengthMs);
  int(__cdecl* InfoBox)(char* file, HWND parent);
  int(__cdecl* IsOurFile)(char* file);
  int(__cdecl* Play)(char* file); // 0 playing, -1 file not found, other values: other errors
  void(__cdecl* Pause)();
  void(__cdecl* UnPause)();
  int(__cdecl* IsPaused)();
  void(__cdecl* Stop)();
  int(__cdecl* GetLength)();
  int(__cdecl* GetOutputTime)();
  void(__cdecl* SetOutputTime)(int timeMs);
  void(__cdecl* SetVolume)(int volume);
  void(__cdecl* SetPan)(int pan);
  // Filled by the host from here on.
  void(__cdecl* SAVSAInit)(int maxLatencyMs, int sampleRate);
  void(__cdecl* SAVSADeInit)();
  void(__cdecl* SAAddPCMData)(void* pcm, int channels, int bitsPerSample, int timestampMs);
  int(__cdecl* SAGetMode)();
  int(__cdecl* SAAdd)(void* data, int timestamp, int mode);
  void(__cdecl* VSAAddPCMData)(void* pcm, int channels, int bitsPerSample, int timestampMs);
  int(__cdecl* VSAGetMode)(int* specChannels, int* waveChannels);
  int(__cdecl* VSAAdd)(void* data, int timestamp);
  void(__cdecl* VSASetInfo)(int sampleRate, int channels);
  int(__cdecl* dsp_isactive)();
  // Works in place; returns the new number of sample frames, up to twice as many.
  int(__cdecl* dsp_dosamples)(short* samples, int sampleFrames, int bitsPerSample, int channels,
                              int sampleRate);
  void(__cdecl* EQSet)(int on, char data[10], int preamp); // plug-in's
  void(__cdecl* SetInfo)(int bitrateKbps, int sampleRateKhz, int channels, int synched);
  Out_Module* outMod;
};

// The layout the host expects: each field at 4 bytes times its index.
static_assert(sizeof(void*) != 4 || sizeof(In_Module) == 152, "In_Module is 152 bytes on Win32");
static_assert(sizeof(void*) != 4 || sizeof(Out_Module) == 80, "Out_Module is 80 bytes on Win32");
static_assert(sizeof(void*) != 4 || offsetof(In_Module, outMod) == 148, "outMod is field 37");
static_assert(sizeof(void*) != 4 || offsetof(Out_Module, GetWrittenTime) == 76,
              "GetWrittenTime is field 19");

typedef In_Module*(__cdecl* GetInModuleFunction)();

// The media library's query, the module's second export (extended_file_info.cpp): writes the
// field key of file as zero-terminated text of at most valueSize bytes in the host's code
// page and returns 1, or returns 0 for an unknown key or a file it cannot read.
KELVO_EXPORT int __cdecl winampGetExtendedFileInfo(const char* file, const char* key, char* value,
                                                   int valueSize);
typedef int(__cdecl* GetExtendedFileInfoFunction)(const char* file, const char* key, char* value,
                                                  int valueSize);

#endif
