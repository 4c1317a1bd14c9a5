// The plug-in's entries on a file of the fuzzer's bytes, through a minimal host whose output
// takes everything at once and has always played it out, so that a run is short: Play, a
// seek, Pause and UnPause, the position, length and file information, the end, Stop. Traps
// when an entry breaks what the host relies on.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/mman.h>
#include <unistd.h>

#include "fuzz/stream_checks.h"
#include "plugin/playback_state.h"

namespace {

constexpr size_t kControlBytes = 2;
constexpr int kRoom = 1 << 20; // CanWrite's answer: more than any block

// What the output was told. The decode thread calls in here as well as the fuzzer's.
std::atomic<bool> gOpen{false};
std::atomic<int> gRate{0};
std::atomic<int> gChannels{0};
std::atomic<int> gLastCanWrite{0};
std::atomic<int64_t> gBytesSinceFlush{0};
std::atomic<int> gFlushMs{0};
std::atomic<bool> gEnded{false};

int OutputMs() {
  const int64_t perSecond = int64_t{gRate.load()} * gChannels.load() * 2;
  const int64_t ms = perSecond > 0 ? gBytesSinceFlush.load() * 1000 / perSecond : 0;
  return static_cast<int>(gFlushMs.load() + ms);
}

void Post(HWND__*, UINT message, WPARAM, LPARAM) {
  if (message == WM_WA_MPEG_EOF) gEnded.store(true);
}
void ShowMessageBox(HWND__*, const char*, const char*, UINT) {}
HWND__ gWindow = {Post, ShowMessageBox, nullptr};

void NoWindow(HWND) {}
void Nothing() {}
int Open(int sampleRate, int channels, int bits, int, int) {
  FUZZ_CHECK(!gOpen.load());
  FUZZ_CHECK(sampleRate > 0 && (channels == 1 || channels == 2) && bits == 16);
  gRate.store(sampleRate);
  gChannels.store(channels);
  gBytesSinceFlush.store(0);
  gFlushMs.store(0);
  gOpen.store(true);
  return 0;
}
void Close() {
  gOpen.store(false);
}
int Write(char* buffer, int bytes) {
  FUZZ_CHECK(gOpen.load() && buffer != nullptr);
  FUZZ_CHECK(bytes > 0 && bytes <= kLargestWriteBytes && bytes <= gLastCanWrite.load());
  FUZZ_CHECK(bytes % (2 * gChannels.load()) == 0);
  gLastCanWrite.fetch_sub(bytes);
  gBytesSinceFlush.fetch_add(bytes);
  return 0;
}
int CanWrite() {
  gLastCanWrite.store(kRoom);
  return kRoom;
}
int IsPlaying() {
  return 0;
}
int OutPause(int) {
  return 0;
}
void SetLevel(int) {}
void Flush(int timeMs) {
  gBytesSinceFlush.store(0);
  gFlushMs.store(timeMs);
}
int GetTime() {
  return OutputMs();
}

char gOutDescription[] = "fuzz output";
Out_Module gOut = {0x10,     gOutDescription, 0,        &gWindow, nullptr, NoWindow, NoWindow,
                   Nothing,  Nothing,         Open,     Close,    Write,   CanWrite, IsPlaying,
                   OutPause, SetLevel,        SetLevel, Flush,    GetTime, GetTime};

void SAVSAInit(int, int) {}
void SAAddPCMData(void*, int, int, int) {}
int SAGetMode() {
  return 0;
}
int SAAdd(void*, int, int) {
  return 0;
}
int VSAGetMode(int* specChannels, int* waveChannels) {
  if (specChannels != nullptr) *specChannels = 0;
  if (waveChannels != nullptr) *waveChannels = 0;
  return 0;
}
int VSAAdd(void*, int) {
  return 0;
}
void VSASetInfo(int, int) {}
int DspIsActive() {
  return 0;
}
int DspDoSamples(short*, int frames, int, int, int) {
  return frames;
}
void SetInfo(int, int, int, int) {}

// The file Play opens: a memory file, rewritten for every input.
int gFile = -1;
char gPath[64];

void CheckPosition() {
  const int length = gModule.GetLength();
  const int position = gModule.GetOutputTime();
  FUZZ_CHECK(position >= 0);
  if (length > 0) FUZZ_CHECK(position <= length);
}

// Of the playing file (file null) the length is GetLength's; of another file at least 0.
// GetLength itself is not yet checked for a sign: Play keeps a length in ms past INT32_MAX
// as a wrapped value (tests/fuzz_fixtures/plugin/length_past_int32_ms).
void CheckFileInfo(char* file) {
  char title[kTitleBufferBytes];
  memset(title, 0x55, sizeof title);
  int lengthMs = -12345;
  gModule.GetFileInfo(file, title, &lengthMs);
  FUZZ_CHECK(memchr(title, 0, sizeof title) != nullptr);
  if (file == nullptr) {
    FUZZ_CHECK(lengthMs == gModule.GetLength());
  } else {
    FUZZ_CHECK(lengthMs >= 0);
  }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gFile = memfd_create("plugin-fuzz", 0);
  if (gFile < 0) return 1;
  snprintf(gPath, sizeof gPath, "/proc/self/fd/%d", gFile);
  gModule.hMainWindow = &gWindow;
  gModule.hDllInstance = nullptr;
  gModule.outMod = &gOut;
  gModule.SAVSAInit = SAVSAInit;
  gModule.SAVSADeInit = Nothing;
  gModule.SAAddPCMData = SAAddPCMData;
  gModule.SAGetMode = SAGetMode;
  gModule.SAAdd = SAAdd;
  gModule.VSAAddPCMData = SAAddPCMData;
  gModule.VSAGetMode = VSAGetMode;
  gModule.VSAAdd = VSAAdd;
  gModule.VSASetInfo = VSASetInfo;
  gModule.dsp_isactive = DspIsActive;
  gModule.dsp_dosamples = DspDoSamples;
  gModule.SetInfo = SetInfo;
  gModule.Init();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kControlBytes || gFile < 0) return 0;
  // Control: where the seek goes (a share of the length), and whether the pause comes before
  // or after it.
  const uint8_t seekShare = data[0];
  const bool pauseFirst = (data[1] & 1) != 0;
  const uint8_t* file = data + kControlBytes;
  const size_t fileBytes = size - kControlBytes;
  FUZZ_CHECK(ftruncate(gFile, 0) == 0);
  FUZZ_CHECK(pwrite(gFile, file, fileBytes, 0) == static_cast<ssize_t>(fileBytes));

  gEnded.store(false);
  const int played = gModule.Play(gPath);
  FUZZ_CHECK(played == 0 || played == -1 || played == -2);
  if (played != 0) {
    FUZZ_CHECK(!gOpen.load());
    CheckFileInfo(gPath);
    gModule.Stop();
    return 0;
  }
  FUZZ_CHECK(gOpen.load());
  CheckPosition();
  CheckFileInfo(nullptr);
  CheckFileInfo(gPath);
  const int length = gModule.GetLength();
  const int target =
      length > 0 ? static_cast<int>(int64_t{length} * seekShare / 255) : seekShare * 40;
  if (pauseFirst) {
    gModule.Pause();
    FUZZ_CHECK(gModule.IsPaused() == 1);
    CheckPosition();
  }
  gModule.SetOutputTime(target);
  CheckPosition();
  if (pauseFirst) {
    gModule.UnPause();
  } else {
    gModule.Pause();
    FUZZ_CHECK(gModule.IsPaused() == 1);
    CheckPosition();
    gModule.UnPause();
  }
  FUZZ_CHECK(gModule.IsPaused() == 0);
  // To the end, which the output's IsPlaying lets come at once; a hang is the fuzzer's
  // timeout.
  while (!gEnded.load()) {
    CheckPosition();
    usleep(200);
  }
  CheckPosition();
  FUZZ_CHECK(gModule.GetLength() == length);
  CheckFileInfo(nullptr);
  gModule.Stop();
  FUZZ_CHECK(!gOpen.load());
  FUZZ_CHECK(gModule.GetOutputTime() == 0);
  return 0;
}
