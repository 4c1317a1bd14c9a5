// Library start and end, the two message boxes, starting, pausing and stopping
// playback, volume and pan, and the entries that do nothing.
#include <cstdlib>
#include <cstring>

#include "plugin/file_probe.h"
#include "plugin/playback_state.h"

std::atomic<FILE*> currentFile{nullptr};
std::atomic<DecoderInstance*> currentDecoder{nullptr};
SharedStreamInfo streamInfo;
CRITICAL_SECTION decoderLock;
char titleBuffer[kTitleBufferBytes];
uint8_t* writeCursor = nullptr;
std::atomic<int32_t> paused{0};
std::atomic<int32_t> stopRequested{0};
HANDLE threadHandle = INVALID_HANDLE_VALUE;
std::atomic<uint32_t> decodedSamples{0};
std::atomic<uint32_t> bitrateSum{0};
std::atomic<uint32_t> frameCount{0};
std::atomic<int32_t> fileSize{0};
std::atomic<int32_t> bytesConsumed{0};
std::atomic<int32_t> lastLength{0};
std::atomic<int32_t> audioStart{0};
int32_t outputChannels = 0;

namespace {

const char kAboutText[] = "Dravolt Ardeno Player v. 0.1\n"
                          "MPEG-1, MPEG-2 and MPEG-2.5 Layer III audio\n"
                          "with the Kelvo enhancement layer";

void* AllocateMemory(uint32_t bytes) {
  return malloc(bytes);
}
void ReleaseMemory(void* memory) {
  free(memory);
}

int DiscardPcm(DecoderInstance*, void*, const int16_t*, uint32_t) {
  return 0;
}

void CloseCurrentFile() {
  FILE* file = currentFile.exchange(nullptr);
  if (file != nullptr) fclose(file);
}

void DestroyCurrentDecoder() {
  DecoderInstance* decoder = currentDecoder.exchange(nullptr);
  if (decoder != nullptr) DecoderDestroy(decoder);
}

// The base name: what follows the last '\' or '/', found scanning backwards
// without examining the first character; the whole name when there is none.
// Cut to fit titleBuffer.
void StoreTitle(const char* fileName) {
  size_t length = strlen(fileName);
  const char* title = fileName;
  for (size_t i = length; i-- > 1;) {
    if (fileName[i] == '\\' || fileName[i] == '/') {
      title = fileName + i + 1;
      break;
    }
  }
  size_t titleLength = strlen(title);
  if (titleLength > kTitleBufferBytes - 1) titleLength = kTitleBufferBytes - 1;
  memcpy(titleBuffer, title, titleLength);
  titleBuffer[titleLength] = '\0';
}

} // namespace

void StoreStreamInfo(const StreamInfo& info) {
  streamInfo.version.store(info.version);
  streamInfo.layer.store(info.layer);
  streamInfo.bitrate.store(info.bitrate);
  streamInfo.sampleRate.store(info.sampleRate);
  streamInfo.channels.store(info.channels);
  streamInfo.enhancement.store(info.enhancement);
}

void Init() {
  DecoderInitialise(AllocateMemory, ReleaseMemory);
  InitializeCriticalSection(&decoderLock);
}

void Quit() {
  DeleteCriticalSection(&decoderLock);
}

void Config(HWND parent) {
  MessageBoxA(parent, "No configuration available for the Ardeno Plugin.", "No configuration",
              MB_ICONINFORMATION);
}

void About(HWND parent) {
  MessageBoxA(parent, kAboutText, "About Ardeno Plugin", MB_ICONINFORMATION);
}

int InfoBox(char*, HWND) {
  return 0;
}
int IsOurFile(char*) {
  return 0;
}
void EQSet(int, char[10], int) {}

void SetVolume(int volume) {
  gModule.outMod->SetVolume(volume);
}
void SetPan(int pan) {
  gModule.outMod->SetPan(pan);
}

void Pause() {
  paused.store(1);
  gModule.outMod->Pause(1);
}

void UnPause() {
  paused.store(0);
  gModule.outMod->Pause(0);
}

int IsPaused() {
  return paused.load();
}

int Play(char* fileName) {
  FILE* file = fopen(fileName, "rb");
  if (file == nullptr) return -1;
  currentFile.store(file);
  fseek(file, 0, SEEK_END);
  int32_t size = static_cast<int32_t>(ftell(file));
  // A leading tag (an embedded picture, say) is full of false frame headers:
  // the decoders start after it, and the length estimates leave it out.
  int32_t tag = LeadingTagBytes(file, size);
  fseek(file, tag, SEEK_SET);
  audioStart.store(tag);
  fileSize.store(size - tag);

  DecoderInstance* probe = DecoderCreate(FileReadCallback, nullptr, DiscardPcm, nullptr);
  currentDecoder.store(probe);
  if (probe == nullptr) {
    CloseCurrentFile();
    return -2;
  }
  int result = DecoderDecodeFrame(probe);
  if (result != 0 && DecoderResync(probe) == 0) result = DecoderDecodeFrame(probe);
  if (result != 0) {
    DestroyCurrentDecoder();
    CloseCurrentFile();
    return -2;
  }

  paused.store(0);
  stopRequested.store(0);
  StreamInfo info;
  DecoderGetInfo(probe, &info);
  StoreStreamInfo(info);
  DestroyCurrentDecoder();
  fseek(file, audioStart.load(), SEEK_SET);
  bytesConsumed.store(0);
  // The decode counters start here, not in the thread: the host may seek before the
  // thread runs, and the seek's rescaled counters must not be undone.
  decodedSamples.store(0);
  bitrateSum.store(0);
  frameCount.store(0);

  DecoderInstance* decoder = DecoderCreate(FileReadCallback, nullptr, BufferSink, &writeCursor);
  currentDecoder.store(decoder);
  if (decoder == nullptr) {
    CloseCurrentFile();
    return -2;
  }

  int latency = gModule.outMod->Open(info.sampleRate, info.channels, 16, 0, 0);
  if (latency < 0) {
    DestroyCurrentDecoder();
    CloseCurrentFile();
    return -2;
  }

  outputChannels = info.channels;
  StoreTitle(fileName);
  gModule.SetInfo(info.bitrate, info.sampleRate / 1000, info.channels, 1);
  gModule.SAVSAInit(latency, info.sampleRate);
  gModule.VSASetInfo(info.sampleRate, info.channels);
  gModule.outMod->SetVolume(-666);

  HANDLE thread = CreateThread(nullptr, 0, DecodeThread, nullptr, 0, nullptr);
  if (thread == nullptr) {
    // Nothing will play: undo what this call opened.
    DestroyCurrentDecoder();
    CloseCurrentFile();
    gModule.outMod->Close();
    gModule.SAVSADeInit();
    return -2;
  }
  threadHandle = thread;
  return 0;
}

void Stop() {
  if (threadHandle != INVALID_HANDLE_VALUE) {
    stopRequested.store(1);
    WaitForSingleObject(threadHandle, INFINITE);
    CloseHandle(threadHandle);
    threadHandle = INVALID_HANDLE_VALUE;
  }
  DestroyCurrentDecoder();
  CloseCurrentFile();
  gModule.outMod->Close();
  gModule.SAVSADeInit();
}
