// kelvo-play: a stand-in for the media player that hosts the in_kelvo input
// plug-in. It loads the plug-in module at run time (it does not link the
// decoding library), gives it a message target, the host callbacks and an
// output module that models a sound card and writes what it is given to a WAV
// file, plays one file or a playlist and checks what the plug-in hands over on the way.
// One source for Linux and 32-bit Windows; the platform calls come from
// plugin/platform.h, Windows-only code is under _WIN32.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#ifndef _WIN32
#include <filesystem>
#endif

#include "common/same_file.h"
#include "common/wav_header.h"
#include "kelvo_version.h"
#include "plugin/host_interface.h"

namespace {

const char kProgram[] = "kelvo-play";
const char kExport[] = "winampGetInModule2";
#ifdef _WIN32
const char kModuleName[] = "in_kelvo.dll";
#else
const char kModuleName[] = "in_kelvo.so";
#endif
const char kDemoContents[] = "a plucked tune (MPEG-2 Layer III at 22.05 kHz, played at 44.1 kHz) "
                             "whose Kelvo frames add a 15 kHz tone and a noise band at 11 to "
                             "12.4 kHz";

enum ExitCode {
  kExitSuccess = 0,
  kExitInternal = 1,
  kExitUsage = 2,
  kExitUnreadableInput = 3,
  kExitNothingDecoded = 4,
  kExitUnwritableOutput = 5,
  kExitNoPlugin = 6,
};

// The sound card's buffer: Open reports it as the latency.
constexpr int kLatencyMs = 500;
constexpr int kPollMs = 10;
// A plug-in that neither writes, plays nor ends for this long is given up on.
constexpr int kStallMs = 10000;

void PrintHelp() {
  printf("Usage: %s [OPTIONS] [FILE]\n"
         "       %s [OPTIONS] --playlist LIST\n"
         "Plays FILE through the input plug-in module %s the way the media player\n"
         "would, into a WAV file instead of a sound card, and checks what the plug-in\n"
         "hands to the host.\n"
         "\n"
         "  FILE            the file to play. Without FILE the bundled demo\n"
         "                  data/demo.kel plays into ./demo.wav.\n"
         "  -o, --output OUTPUT\n"
         "                  the WAV to write; '-' writes to standard output. Default:\n"
         "                  FILE with its extension replaced by .wav.\n"
         "  --fast          a sound card that plays everything at once, so the file\n"
         "                  plays as fast as it decodes; otherwise it plays in real time\n"
         "                  from a %d ms buffer.\n"
         "  --seek MS@AT    when the plug-in's output time reaches AT ms, seek to MS ms.\n"
         "  --pause MS@AT   when the output time reaches AT ms, pause for MS ms of wall\n"
         "                  time, then resume.\n"
         "  --stop AT       when the output time reaches AT ms, stop as the user would.\n"
         "                  Events may be given more than once.\n"
         "  --playlist LIST play the files LIST names in turn through the one loaded\n"
         "                  module, each into its own WAV. A line of LIST is a file,\n"
         "                  after the events and output of its own:\n"
         "                    [--seek MS@AT] [--pause MS@AT] [--stop AT] [-o OUTPUT] FILE\n"
         "                  Empty lines and lines starting with '#' are skipped. An\n"
         "                  entry without -o writes to the command line's OUTPUT, else\n"
         "                  to its FILE's name with .wav. The exit status is the first\n"
         "                  failed entry's; the others still play.\n"
         "  --info          print the plug-in's title and length of FILE before playing\n"
         "                  and the position once per second of output time.\n"
         "  --dsp-double    act as a DSP that doubles every sample frame.\n"
         "  --plugin PATH   the module to load; default: %s beside %s.\n"
         "  -h, --help      show this help and exit.\n"
         "  --version       print the version and exit.\n"
         "\n"
         "The WAV has the rate and channel count the plug-in opens the output with,\n"
         "16 bits a sample; its sizes are filled in at the end on a seekable output.\n"
         "A summary line for each play goes to standard error. The visualisation and\n"
         "DSP calls are counted and checked (buffer, channel count, 16 bits, rate,\n"
         "timestamps); a failed check is reported once per kind and makes the exit\n"
         "status 1.\n"
         "\n"
         "Exit status:\n"
         "  0  success\n"
         "  1  internal failure, or the plug-in failed a check\n"
         "  2  usage error\n"
         "  3  the plug-in cannot read FILE\n"
         "  4  the plug-in cannot play FILE (no decodable frame)\n"
         "  5  the output cannot be written\n"
         "  6  the plug-in module cannot be loaded or lacks its export\n",
         kProgram, kProgram, kModuleName, kLatencyMs, kModuleName, kProgram);
}

__attribute__((format(printf, 1, 2))) void Say(const char* format, ...) {
  fprintf(stderr, "%s: ", kProgram);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
}

// --- Checks on what the plug-in hands over -------------------------------------------------

enum Check {
  kCheckOpen,
  kCheckWrite,
  kCheckSaInit,
  kCheckSaPcm,
  kCheckVsaPcm,
  kCheckVsaInfo,
  kCheckDsp,
  kCheckMessage,
  kCheckPause,
  kCheckProgress,
};

std::atomic<uint32_t> gFailedChecks{0};

// Reports the first failure of each kind; any failure makes the exit status 1.
__attribute__((format(printf, 2, 3))) void Fail(Check kind, const char* format, ...) {
  uint32_t bit = 1u << kind;
  if (gFailedChecks.fetch_or(bit) & bit) return;
  fprintf(stderr, "%s: check failed: ", kProgram);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
}

// --- WAV output ----------------------------------------------------------------------------

struct WavSink {
  FILE* file = nullptr; // a named file; null for standard output
  bool open = false;
  bool seekable = false;
  int error = 0; // errno of the first failed write
  uint32_t rate = 0;
  uint32_t channels = 0;
  uint64_t dataBytes = 0;
};

bool SinkPut(WavSink* sink, const void* bytes, size_t count) {
  if (sink->error != 0) return false;
  if (count == 0) return true;
  if (sink->file != nullptr) {
    if (fwrite(bytes, 1, count, sink->file) != count) sink->error = errno != 0 ? errno : EIO;
    return sink->error == 0;
  }
#ifdef _WIN32
  // Standard output in the C runtime is a text stream; the console handle is not.
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    DWORD chunk = count > (1u << 20) ? (1u << 20) : static_cast<DWORD>(count);
    DWORD done = 0;
    if (!WriteFile(out, at, chunk, &done, nullptr) || done == 0) {
      sink->error = EIO;
      return false;
    }
    at += done;
    count -= done;
  }
  return true;
#else
  if (fwrite(bytes, 1, count, stdout) != count) sink->error = errno != 0 ? errno : EIO;
  return sink->error == 0;
#endif
}

bool SinkOpen(WavSink* sink, const std::string& path, uint32_t rate, uint32_t channels) {
  *sink = WavSink();
  if (path != "-") {
    sink->file = fopen(path.c_str(), "wb");
    if (sink->file == nullptr) {
      sink->error = errno != 0 ? errno : EIO;
      return false;
    }
    sink->seekable = fseek(sink->file, 0, SEEK_CUR) == 0 && ftell(sink->file) == 0;
  }
  sink->open = true;
  sink->rate = rate;
  sink->channels = channels;
  uint8_t header[kWavHeaderBytes];
  WavHeaderBuild(header, rate, static_cast<uint16_t>(channels), kWavLargestData + 1);
  return SinkPut(sink, header, sizeof header);
}

// Native 16-bit samples out as little-endian byte pairs.
bool SinkPutSamples(WavSink* sink, const char* samples, size_t count) {
  uint8_t bytes[4096];
  size_t done = 0;
  while (done < count) {
    size_t n = count - done;
    if (n > sizeof bytes / 2) n = sizeof bytes / 2;
    for (size_t i = 0; i < n; ++i) {
      int16_t v;
      memcpy(&v, samples + 2 * (done + i), 2);
      WavPut16(bytes + 2 * i, static_cast<uint16_t>(v));
    }
    if (!SinkPut(sink, bytes, 2 * n)) return false;
    sink->dataBytes += 2 * n;
    done += n;
  }
  return true;
}

// Patches the sizes when it can and closes. False when anything was lost.
bool SinkClose(WavSink* sink) {
  if (!sink->open) return sink->error == 0;
  sink->open = false;
  if (sink->file == nullptr) {
    if (fflush(stdout) != 0 && sink->error == 0) sink->error = EIO;
    return sink->error == 0;
  }
  if (sink->error == 0 && sink->seekable && sink->dataBytes <= kWavLargestData) {
    uint8_t header[kWavHeaderBytes];
    WavHeaderBuild(header, sink->rate, static_cast<uint16_t>(sink->channels), sink->dataBytes);
    if (fseek(sink->file, 0, SEEK_SET) != 0 ||
        fwrite(header, 1, sizeof header, sink->file) != sizeof header) {
      sink->error = errno != 0 ? errno : EIO;
    }
  }
  if (fclose(sink->file) != 0 && sink->error == 0) sink->error = errno != 0 ? errno : EIO;
  sink->file = nullptr;
  return sink->error == 0;
}

// --- The sound card (output module) --------------------------------------------------------

// Touched by the plug-in's decode thread and by the main thread, always under lock.
struct Card {
  CRITICAL_SECTION lock;
  bool fast = false;
  std::string outputPath;
  bool open = false;
  bool opened = false; // Open succeeded at least once
  int refusal = 0;     // exit code for a refused Open, 0 when none was refused
  int rate = 0;        // of the last Open, kept after Close for the checks
  int channels = 0;
  int64_t bytesPerSecond = 0;
  int64_t bufferBytes = 0;
  int64_t written = 0; // bytes since Open
  double played = 0;   // bytes since Open, never more than written
  bool paused = false;
  std::chrono::steady_clock::time_point lastDrain;
  // With --fast the card holds the plug-in here (ms of written time, -1: never) until the
  // host has acted on its next --seek or --pause: decoding outruns any polling.
  int64_t gateMs = -1;
  int volume = 0;
  int pan = 0;
  WavSink sink;
  uint64_t framesWritten = 0; // over all Opens
  int writeError = 0;         // errno of a failed write or close
};

Card gCard;

struct Lock {
  explicit Lock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~Lock() { LeaveCriticalSection(section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  CRITICAL_SECTION* section_;
};

// Plays out what the time since the last call allows. Under the lock.
void Drain() {
  auto now = std::chrono::steady_clock::now();
  if (gCard.fast) {
    gCard.played = static_cast<double>(gCard.written);
  } else if (!gCard.paused) {
    double seconds = std::chrono::duration<double>(now - gCard.lastDrain).count();
    gCard.played += seconds * static_cast<double>(gCard.bytesPerSecond);
    if (gCard.played > static_cast<double>(gCard.written))
      gCard.played = static_cast<double>(gCard.written);
  }
  gCard.lastDrain = now;
}

int64_t BufferedBytes() {
  return gCard.written - static_cast<int64_t>(gCard.played);
}

int BytesToMs(int64_t bytes) {
  if (gCard.bytesPerSecond <= 0 || bytes <= 0) return 0;
  int64_t ms = bytes * 1000 / gCard.bytesPerSecond;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void __cdecl CardConfig(HWND) {}
void __cdecl CardAbout(HWND) {}
void __cdecl CardInit() {}
void __cdecl CardQuit() {}

int __cdecl CardOpen(int rate, int channels, int bits, int, int) {
  Lock lock(&gCard.lock);
  if (gCard.open) {
    Fail(kCheckOpen, "Open called again while the output is open.");
    gCard.refusal = kExitInternal;
    return -1;
  }
  // The WAV header holds rate * 4 in 32 bits.
  if (channels < 1 || channels > 2 || rate <= 0 || rate > 1000000 || bits != 16) {
    Fail(kCheckOpen,
         "Open(%d Hz, %d channels, %d bits): only 1 or 2 channels of 16 bits at a "
         "positive rate are played.",
         rate, channels, bits);
    gCard.refusal = kExitInternal;
    return -1;
  }
  // The plug-in opens the output again when the stream changes its rate: the WAV goes on
  // in the first format, as kelvo-decode's does.
  if (!gCard.sink.open && !SinkOpen(&gCard.sink, gCard.outputPath, static_cast<uint32_t>(rate),
                                    static_cast<uint32_t>(channels))) {
    std::string name = gCard.outputPath == "-" ? "standard output" : "'" + gCard.outputPath + "'";
    Say("cannot write %s: %s.", name.c_str(), strerror(gCard.sink.error));
    gCard.writeError = gCard.sink.error;
    SinkClose(&gCard.sink);
    gCard.refusal = kExitUnwritableOutput;
    return -1;
  }
  gCard.open = true;
  gCard.opened = true;
  gCard.rate = rate;
  gCard.channels = channels;
  gCard.bytesPerSecond = static_cast<int64_t>(rate) * channels * 2;
  gCard.bufferBytes = static_cast<int64_t>(rate) * kLatencyMs / 1000 * channels * 2;
  gCard.written = 0;
  gCard.played = 0;
  gCard.paused = false;
  gCard.lastDrain = std::chrono::steady_clock::now();
  return kLatencyMs;
}

// The plug-in's Stop closes the output also when Play never opened it. The WAV stays open
// for an Open that may follow; FinishCard completes it.
void __cdecl CardClose() {
  Lock lock(&gCard.lock);
  gCard.open = false;
}

void FinishCard() {
  Lock lock(&gCard.lock);
  if (!SinkClose(&gCard.sink) && gCard.writeError == 0) gCard.writeError = gCard.sink.error;
}

// Samples of the output's channel count into the WAV of the first Open's count: a mono
// frame doubled, a stereo frame averaged, as kelvo-decode converts them.
bool PutInSinkFormat(const char* buffer, size_t samples, uint32_t channels) {
  if (channels == gCard.sink.channels) return SinkPutSamples(&gCard.sink, buffer, samples);
  int16_t converted[2048];
  size_t done = 0;
  while (done < samples) {
    size_t n = 0;
    if (channels == 1) {
      for (; done < samples && n + 2 <= 2048; ++done, n += 2) {
        int16_t v;
        memcpy(&v, buffer + 2 * done, 2);
        converted[n] = converted[n + 1] = v;
      }
    } else {
      for (; done + 1 < samples && n < 2048; done += 2, ++n) {
        int16_t l, r;
        memcpy(&l, buffer + 2 * done, 2);
        memcpy(&r, buffer + 2 * done + 2, 2);
        converted[n] = static_cast<int16_t>((l + r) / 2);
      }
      if (done + 1 >= samples) done = samples;
    }
    if (!SinkPutSamples(&gCard.sink, reinterpret_cast<const char*>(converted), n)) return false;
  }
  return true;
}

// Returns 0 when the bytes were taken.
int __cdecl CardWrite(char* buffer, int bytes) {
  Lock lock(&gCard.lock);
  if (!gCard.open) {
    Fail(kCheckWrite, "Write of %d bytes while the output is not open.", bytes);
    return 1;
  }
  if (bytes < 0 || (bytes > 0 && buffer == nullptr)) {
    Fail(kCheckWrite, "Write(%p, %d).", static_cast<void*>(buffer), bytes);
    return 1;
  }
  int frameBytes = 2 * gCard.channels;
  if (bytes % frameBytes != 0) {
    Fail(kCheckWrite, "Write of %d bytes, not whole sample frames of %d bytes.", bytes, frameBytes);
  }
  Drain();
  size_t samples = static_cast<size_t>(bytes) / 2;
  if (gCard.writeError == 0 &&
      !PutInSinkFormat(buffer, samples, static_cast<uint32_t>(gCard.channels))) {
    gCard.writeError = gCard.sink.error;
  }
  gCard.written += static_cast<int64_t>(samples) * 2;
  gCard.framesWritten += samples / static_cast<size_t>(gCard.channels);
  Drain();
  return 0;
}

int __cdecl CardCanWrite() {
  Lock lock(&gCard.lock);
  if (!gCard.open) return 0;
  Drain();
  if (gCard.gateMs >= 0 && BytesToMs(gCard.written) >= gCard.gateMs) return 0;
  int64_t free = gCard.bufferBytes - BufferedBytes();
  if (free < 0) return 0;
  return free > INT_MAX ? INT_MAX : static_cast<int>(free);
}

int __cdecl CardIsPlaying() {
  Lock lock(&gCard.lock);
  if (!gCard.open) return 0;
  Drain();
  return BufferedBytes() > 0 ? 1 : 0;
}

int __cdecl CardPause(int pause) {
  Lock lock(&gCard.lock);
  Drain();
  int previous = gCard.paused ? 1 : 0;
  gCard.paused = pause != 0;
  return previous;
}

void __cdecl CardSetVolume(int volume) {
  Lock lock(&gCard.lock);
  gCard.volume = volume;
}

void __cdecl CardSetPan(int pan) {
  Lock lock(&gCard.lock);
  gCard.pan = pan;
}

void __cdecl CardFlush(int) {}

int __cdecl CardGetOutputTime() {
  Lock lock(&gCard.lock);
  if (!gCard.open) return 0;
  Drain();
  return BytesToMs(static_cast<int64_t>(gCard.played));
}

int __cdecl CardGetWrittenTime() {
  Lock lock(&gCard.lock);
  if (!gCard.open) return 0;
  return BytesToMs(gCard.written);
}

char gCardDescription[] = "kelvo-play WAV writer";

Out_Module gOutModule = {
    0x10,
    gCardDescription,
    0,
    nullptr,
    nullptr,
    CardConfig,
    CardAbout,
    CardInit,
    CardQuit,
    CardOpen,
    CardClose,
    CardWrite,
    CardCanWrite,
    CardIsPlaying,
    CardPause,
    CardSetVolume,
    CardSetPan,
    CardFlush,
    CardGetOutputTime,
    CardGetWrittenTime,
};

// --- Host callbacks ------------------------------------------------------------------------

std::atomic<bool> gDspDouble{false};
std::atomic<int> gEndMessages{0};
std::atomic<int> gLastBitrate{0};
std::atomic<long> gSaInits{0}, gSaDeInits{0}, gSaBlocks{0}, gVsaBlocks{0}, gVsaInfos{0},
    gDspBlocks{0}, gInfoCalls{0};

void OpenedFormat(int* rate, int* channels) {
  Lock lock(&gCard.lock);
  *rate = gCard.opened ? gCard.rate : 0;
  *channels = gCard.opened ? gCard.channels : 0;
}

void __cdecl HostSaVsaInit(int maxLatencyMs, int rate) {
  ++gSaInits;
  int openRate, openChannels;
  OpenedFormat(&openRate, &openChannels);
  if (rate != openRate || maxLatencyMs < 0) {
    Fail(kCheckSaInit, "SAVSAInit(%d ms, %d Hz) after Open at %d Hz.", maxLatencyMs, rate,
         openRate);
  }
}

void __cdecl HostSaVsaDeInit() {
  ++gSaDeInits;
}

void CheckPcm(Check kind, const char* name, const void* pcm, int channels, int bits,
              int timestamp) {
  int openRate, openChannels;
  OpenedFormat(&openRate, &openChannels);
  if (pcm == nullptr || channels != openChannels || bits != 16 || timestamp < 0) {
    Fail(kind, "%s(%p, %d channels, %d bits, %d ms) with the output opened for %d channels.", name,
         pcm, channels, bits, timestamp, openChannels);
  }
}

void __cdecl HostSaAddPcmData(void* pcm, int channels, int bits, int timestamp) {
  ++gSaBlocks;
  CheckPcm(kCheckSaPcm, "SAAddPCMData", pcm, channels, bits, timestamp);
}

int __cdecl HostSaGetMode() {
  return 0;
}

int __cdecl HostSaAdd(void*, int, int) {
  return 0;
}

void __cdecl HostVsaAddPcmData(void* pcm, int channels, int bits, int timestamp) {
  ++gVsaBlocks;
  CheckPcm(kCheckVsaPcm, "VSAAddPCMData", pcm, channels, bits, timestamp);
}

int __cdecl HostVsaGetMode(int* specChannels, int* waveChannels) {
  if (specChannels != nullptr) *specChannels = 0;
  if (waveChannels != nullptr) *waveChannels = 0;
  return 0;
}

int __cdecl HostVsaAdd(void*, int) {
  return 0;
}

void __cdecl HostVsaSetInfo(int rate, int channels) {
  ++gVsaInfos;
  int openRate, openChannels;
  OpenedFormat(&openRate, &openChannels);
  if (rate != openRate || channels != openChannels) {
    Fail(kCheckVsaInfo, "VSASetInfo(%d Hz, %d channels) after Open with %d Hz, %d channels.", rate,
         channels, openRate, openChannels);
  }
}

int __cdecl HostDspIsActive() {
  return gDspDouble.load() ? 1 : 0;
}

// Doubles every sample frame in place, from the end so that nothing is overwritten before it
// is copied. A Layer III frame has at most 1152 sample frames; more would not fit the buffer.
int __cdecl HostDspDoSamples(short* samples, int frames, int bits, int channels, int rate) {
  ++gDspBlocks;
  int openRate, openChannels;
  OpenedFormat(&openRate, &openChannels);
  if (samples == nullptr || frames < 0 || frames > 1152 || bits != 16 || channels != openChannels ||
      rate != openRate) {
    Fail(kCheckDsp,
         "dsp_dosamples(%p, %d frames, %d bits, %d channels, %d Hz) after Open with "
         "%d Hz, %d channels.",
         static_cast<void*>(samples), frames, bits, channels, rate, openRate, openChannels);
    return frames < 0 ? 0 : frames;
  }
  for (int i = frames; i-- > 0;) {
    for (int c = 0; c < channels; ++c) {
      short v = samples[i * channels + c];
      samples[2 * i * channels + c] = v;
      samples[(2 * i + 1) * channels + c] = v;
    }
  }
  return 2 * frames;
}

void __cdecl HostSetInfo(int bitrate, int, int, int) {
  ++gInfoCalls;
  gLastBitrate.store(bitrate);
}

// Every play of a playlist starts from a closed card and zero counts; the failed checks and
// the DSP setting stay for the run.
void ResetForPlay(const std::string& output) {
  {
    Lock lock(&gCard.lock);
    gCard.outputPath = output;
    gCard.open = false;
    gCard.opened = false;
    gCard.refusal = 0;
    gCard.rate = 0;
    gCard.channels = 0;
    gCard.bytesPerSecond = 0;
    gCard.bufferBytes = 0;
    gCard.written = 0;
    gCard.played = 0;
    gCard.paused = false;
    gCard.gateMs = -1;
    gCard.sink = WavSink();
    gCard.framesWritten = 0;
    gCard.writeError = 0;
  }
  gEndMessages.store(0);
  gLastBitrate.store(0);
  for (std::atomic<long>* count :
       {&gSaInits, &gSaDeInits, &gSaBlocks, &gVsaBlocks, &gVsaInfos, &gDspBlocks, &gInfoCalls})
    count->store(0);
}

// --- The host's message target -------------------------------------------------------------

#ifdef _WIN32

LRESULT CALLBACK HostWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_WA_MPEG_EOF) {
    ++gEndMessages;
    return 0;
  }
  if (message >= WM_USER) {
    Fail(kCheckMessage, "the plug-in posted message %u, not %d.", message, WM_WA_MPEG_EOF);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

const char kWindowClass[] = "KelvoPlayHost";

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
  DestroyWindow(window);
  UnregisterClassA(kWindowClass, GetModuleHandleA(nullptr));
}

void PumpMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

#else

// Called from the plug-in's decode thread.
void HostPost(HWND__*, UINT message, WPARAM, LPARAM) {
  if (message == WM_WA_MPEG_EOF) {
    ++gEndMessages;
  } else {
    Fail(kCheckMessage, "the plug-in posted message %u, not %d.", message, WM_WA_MPEG_EOF);
  }
}

void HostMessageBox(HWND__*, const char* text, const char* caption, UINT) {
  fprintf(stderr, "[%s] %s\n", caption != nullptr ? caption : "", text != nullptr ? text : "");
}

HWND__ gHostWindow = {HostPost, HostMessageBox, nullptr};

HWND CreateHostWindow() {
  gHostWindow.context = &gCard;
  return &gHostWindow;
}

void DestroyHostWindow(HWND) {}

void PumpMessages() {}

#endif

// --- Options -------------------------------------------------------------------------------

enum EventKind { kSeek, kPause, kStop };

struct Event {
  EventKind kind = kSeek;
  int ms = 0; // seek target, or pause length
  int at = 0; // output time that triggers it
  bool done = false;
};

const char* EventName(EventKind kind) {
  return kind == kSeek ? "seek" : kind == kPause ? "pause" : "stop";
}

struct Options {
  bool help = false;
  bool version = false;
  bool fast = false;
  bool info = false;
  bool dspDouble = false;
  bool haveInput = false;
  bool haveOutput = false;
  bool havePlugin = false;
  bool havePlaylist = false;
  std::string input;
  std::string output;
  std::string plugin;
  std::string playlist;
  std::vector<Event> events;
};

bool ParseMs(const char* text, const char* end, int* value) {
  if (text == end) return false;
  long long v = 0;
  for (const char* p = text; p != end; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    if (v > INT_MAX) return false;
  }
  *value = static_cast<int>(v);
  return true;
}

// MS@AT, both decimal milliseconds; a stop has AT alone.
bool ParseEvent(const char* text, EventKind kind, Event* event) {
  event->kind = kind;
  if (kind == kStop) return ParseMs(text, text + strlen(text), &event->at);
  const char* at = strchr(text, '@');
  if (at == nullptr) return false;
  return ParseMs(text, at, &event->ms) && ParseMs(at + 1, at + strlen(at), &event->at);
}

bool IsEventOption(const std::string& name) {
  return name == "--seek" || name == "--pause" || name == "--stop";
}

// Parses the value of an event option into events; an empty string on success.
std::string AddEvent(const std::string& name, const std::string& value,
                     std::vector<Event>* events) {
  Event event;
  EventKind kind = name == "--seek" ? kSeek : name == "--pause" ? kPause : kStop;
  if (!ParseEvent(value.c_str(), kind, &event)) {
    return name +
           (kind == kStop ? " takes AT, a number of milliseconds"
                          : " takes MS@AT, two numbers of milliseconds") +
           " (got '" + value + "').";
  }
  events->push_back(event);
  return std::string();
}

// Returns an empty string on success, else the complaint.
std::string ParseOptions(int argc, char** argv, Options* options) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (optionsEnded || arg[0] != '-' || arg[1] == '\0') {
      if (options->haveInput) {
        return "only one FILE can be played at a time (got '" + options->input + "' and '" + arg +
               "').";
      }
      options->input = arg;
      options->haveInput = true;
      continue;
    }
    std::string name = arg;
    if (name == "--") {
      optionsEnded = true;
      continue;
    }
    if (name == "-h" || name == "--help") {
      options->help = true;
      continue;
    }
    if (name == "--version") {
      options->version = true;
      continue;
    }
    if (name == "--fast" || name == "--info" || name == "--dsp-double") {
      (name == "--fast"   ? options->fast
       : name == "--info" ? options->info
                          : options->dspDouble) = true;
      continue;
    }
    // The options with a value: "--name VALUE", "--name=VALUE", "-oVALUE".
    std::string value;
    size_t eq = name.find('=');
    if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else if (name.size() > 2 && name.compare(0, 2, "-o") == 0) {
      value = name.substr(2);
      name = "-o";
    } else if (name == "-o" || name == "--output" || IsEventOption(name) || name == "--plugin" ||
               name == "--playlist") {
      if (i + 1 >= argc) return "option " + name + " needs a value.";
      value = argv[++i];
    }
    if (name == "-o" || name == "--output") {
      if (options->haveOutput) return "the output is given more than once.";
      if (value.empty()) return "the OUTPUT name is empty.";
      options->output = value;
      options->haveOutput = true;
    } else if (name == "--plugin") {
      if (options->havePlugin) return "the plug-in is given more than once.";
      if (value.empty()) return "the plug-in PATH is empty.";
      options->plugin = value;
      options->havePlugin = true;
    } else if (name == "--playlist") {
      if (options->havePlaylist) return "the playlist is given more than once.";
      if (value.empty()) return "the playlist LIST name is empty.";
      options->playlist = value;
      options->havePlaylist = true;
    } else if (IsEventOption(name)) {
      std::string complaint = AddEvent(name, value, &options->events);
      if (!complaint.empty()) return complaint;
    } else {
      return "unknown option '" + std::string(arg) + "'.";
    }
  }
  if (options->havePlaylist && options->haveInput) {
    return "a FILE and a --playlist cannot both be given.";
  }
  if (options->havePlaylist && !options->events.empty()) {
    return "with --playlist, --seek, --pause and --stop go on the playlist's lines.";
  }
  return std::string();
}

// One line of a playlist.
struct Entry {
  std::string input;
  std::string output; // empty: the default
  std::vector<Event> events;
};

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

// "[--seek MS@AT] [--pause MS@AT] [--stop AT] [-o OUTPUT] FILE": the options first, each
// "--name VALUE" or "--name=VALUE"; the rest of the line is the file, spaces and all.
std::string ParseEntry(const std::string& line, Entry* entry) {
  size_t p = 0;
  auto token = [&]() {
    while (p < line.size() && IsBlank(line[p]))
      ++p;
    size_t start = p;
    while (p < line.size() && !IsBlank(line[p]))
      ++p;
    return line.substr(start, p - start);
  };
  for (;;) {
    while (p < line.size() && IsBlank(line[p]))
      ++p;
    if (p >= line.size() || line[p] != '-') break;
    std::string name = token();
    std::string value;
    size_t eq = name.find('=');
    if (name.compare(0, 2, "--") == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      value = token();
    }
    if (IsEventOption(name)) {
      std::string complaint = AddEvent(name, value, &entry->events);
      if (!complaint.empty()) return complaint;
    } else if (name == "-o" || name == "--output") {
      if (value.empty()) return "the OUTPUT name is empty.";
      if (!entry->output.empty()) return "the output is given more than once.";
      entry->output = value;
    } else {
      return "unknown option '" + name + "'.";
    }
  }
  size_t end = line.size();
  while (end > p && IsBlank(line[end - 1]))
    --end;
  if (end == p) return "no FILE.";
  entry->input = line.substr(p, end - p);
  return std::string();
}

constexpr size_t kLongestPlaylistLine = 1 << 16;

// Reads LIST into entries; an empty string on success, else the complaint.
std::string ReadPlaylist(const std::string& path, std::vector<Entry>* entries) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return "cannot read the playlist '" + path + "': " + strerror(errno) + ".";
  std::string complaint;
  std::string line;
  int number = 0;
  bool atEnd = false;
  while (!atEnd && complaint.empty()) {
    line.clear();
    int c;
    while ((c = fgetc(file)) != EOF && c != '\n' && line.size() <= kLongestPlaylistLine)
      line += static_cast<char>(c);
    atEnd = c == EOF;
    ++number;
    std::string where = "playlist '" + path + "' line " + std::to_string(number) + ": ";
    if (line.size() > kLongestPlaylistLine) {
      complaint = where + "longer than " + std::to_string(kLongestPlaylistLine) + " bytes.";
      break;
    }
    size_t first = 0;
    while (first < line.size() && IsBlank(line[first]))
      ++first;
    if (first == line.size() || line[first] == '#') continue;
    Entry entry;
    std::string why = ParseEntry(line, &entry);
    if (!why.empty()) {
      complaint = where + why;
    } else {
      entries->push_back(entry);
    }
  }
  if (complaint.empty() && ferror(file)) complaint = "cannot read the playlist '" + path + "'.";
  fclose(file);
  if (complaint.empty() && entries->empty()) complaint = "the playlist '" + path + "' is empty.";
  return complaint;
}

bool IsSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\' || c == ':';
#else
  return c == '/';
#endif
}

// FILE with the extension of its last path component replaced by .wav.
std::string DefaultOutputName(const std::string& input) {
  size_t nameStart = 0;
  for (size_t i = input.size(); i-- > 0;) {
    if (IsSeparator(input[i])) {
      nameStart = i + 1;
      break;
    }
  }
  size_t dot = input.rfind('.');
  bool hasExtension = dot != std::string::npos && dot > nameStart;
  return (hasExtension ? input.substr(0, dot) : input) + ".wav";
}

std::string ExecutableDirectory() {
#ifdef _WIN32
  char buffer[MAX_PATH + 1];
  DWORD n = GetModuleFileNameA(nullptr, buffer, MAX_PATH);
  std::string path = n > 0 && n < MAX_PATH ? std::string(buffer, n) : std::string();
#else
  std::error_code error;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", error).string();
  if (error) path.clear();
#endif
  for (size_t i = path.size(); i-- > 0;) {
    if (IsSeparator(path[i])) return path.substr(0, i);
  }
  return ".";
}

bool IsReadable(const std::string& path) {
  FILE* file = fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  fclose(file);
  return true;
}

// The demo ships in data/; the binary lives in <build>/bin or build/<preset>/bin.
std::vector<std::string> DemoCandidates() {
  std::vector<std::string> candidates;
#ifdef KELVO_DEMO_PATH
  candidates.push_back(KELVO_DEMO_PATH);
#endif
  candidates.push_back(ExecutableDirectory() + "/../../../data/demo.kel");
  return candidates;
}

// --- Playing -------------------------------------------------------------------------------

struct Job {
  std::string input;
  std::string output;
  bool info = false;
  std::vector<Event> events;
  int lastSecond = -1; // of the last position line
  int stoppedAt = -1;  // the output time of a --stop, -1 while none has fired
};

// The description is the plug-in's string: copied, bounded, printable.
std::string Describe(const char* text) {
  std::string result;
  for (size_t i = 0; text != nullptr && text[i] != '\0' && i < 200; ++i) {
    char c = text[i];
    result += (c >= 32 && c < 127) ? c : '?';
  }
  return result.empty() ? std::string("(no description)") : result;
}

// The entries the host calls; a record without them cannot be played.
const char* MissingEntry(const In_Module& m) {
  if (m.Init == nullptr) return "Init";
  if (m.Quit == nullptr) return "Quit";
  if (m.GetFileInfo == nullptr) return "GetFileInfo";
  if (m.Play == nullptr) return "Play";
  if (m.Pause == nullptr) return "Pause";
  if (m.UnPause == nullptr) return "UnPause";
  if (m.IsPaused == nullptr) return "IsPaused";
  if (m.Stop == nullptr) return "Stop";
  if (m.GetLength == nullptr) return "GetLength";
  if (m.GetOutputTime == nullptr) return "GetOutputTime";
  if (m.SetOutputTime == nullptr) return "SetOutputTime";
  return nullptr;
}

// Where the informative lines go: not into a WAV on standard output.
FILE* InfoStream(const Job& job) {
  return job.output == "-" ? stderr : stdout;
}

void WaitPumping(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    PumpMessages();
    Sleep(kPollMs);
  }
}

// The progress the card has seen: changes while the plug-in writes or the card plays.
int64_t CardProgress() {
  Lock lock(&gCard.lock);
  Drain();
  return gCard.written + static_cast<int64_t>(gCard.played);
}

// The earliest output time of an event or position line still to come, -1 when none is.
int64_t NextEventAt(const Job& job) {
  int64_t next = job.info ? (job.lastSecond + 1) * int64_t{1000} : -1;
  for (const Event& event : job.events) {
    if (!event.done && (next < 0 || event.at < next)) next = event.at;
  }
  return next;
}

// Moves the fast card's gate to where the plug-in's output time (now) will have reached the
// next event: the two clocks part after a seek or with the DSP.
void MoveGate(const Job& job, int now) {
  Lock lock(&gCard.lock);
  if (!gCard.fast) return;
  int64_t next = NextEventAt(job);
  if (next < 0) {
    gCard.gateMs = -1;
  } else {
    int64_t ahead = next - now;
    gCard.gateMs = BytesToMs(gCard.written) + (ahead > 1 ? ahead : 1);
  }
}

bool GateClosed() {
  Lock lock(&gCard.lock);
  return gCard.gateMs >= 0 && BytesToMs(gCard.written) >= gCard.gateMs;
}

// Fires the events whose time has come, at most one a call, and prints the position.
// Returns true when it fired one.
bool PollPlayback(In_Module* module, Job* job) {
  bool closed = GateClosed();
  int printed = job->lastSecond;
  int now = module->GetOutputTime();
  if (job->info && now >= 0 && now / 1000 != job->lastSecond) {
    job->lastSecond = now / 1000;
    fprintf(InfoStream(*job), "position: %d ms of %d ms\n", now, module->GetLength());
    fflush(InfoStream(*job));
  }
  for (Event& event : job->events) {
    if (event.done || now < event.at) continue;
    event.done = true;
    if (event.kind == kStop) {
      job->stoppedAt = now;
      return true;
    }
    if (event.kind == kSeek) {
      module->SetOutputTime(event.ms);
    } else {
      module->Pause();
      if (!module->IsPaused()) Fail(kCheckPause, "IsPaused is 0 after Pause.");
      WaitPumping(event.ms);
      module->UnPause();
      if (module->IsPaused()) Fail(kCheckPause, "IsPaused is nonzero after UnPause.");
    }
    MoveGate(*job, module->GetOutputTime());
    return true;
  }
  if (closed || job->lastSecond != printed) MoveGate(*job, now);
  return false;
}

// Hands the record the host's window, callbacks and output module.
void ConnectModule(In_Module* module, HWND window, HMODULE library) {
  module->hMainWindow = window;
  module->hDllInstance = library;
  module->SAVSAInit = HostSaVsaInit;
  module->SAVSADeInit = HostSaVsaDeInit;
  module->SAAddPCMData = HostSaAddPcmData;
  module->SAGetMode = HostSaGetMode;
  module->SAAdd = HostSaAdd;
  module->VSAAddPCMData = HostVsaAddPcmData;
  module->VSAGetMode = HostVsaGetMode;
  module->VSAAdd = HostVsaAdd;
  module->VSASetInfo = HostVsaSetInfo;
  module->dsp_isactive = HostDspIsActive;
  module->dsp_dosamples = HostDspDoSamples;
  module->SetInfo = HostSetInfo;
  module->outMod = &gOutModule;
  gOutModule.hMainWindow = window;
  gOutModule.hDllInstance = nullptr;
}

// Plays job.input with the initialised record. Returns an exit code.
int PlayFile(In_Module* module, Job* job) {
  std::vector<char> file(job->input.begin(), job->input.end());
  file.push_back('\0');
  if (job->info) {
    // The plug-in promises at least 260 bytes; room to spare and a final zero in any case.
    std::vector<char> title(1024, '\0');
    int length = -1;
    module->GetFileInfo(file.data(), title.data(), &length);
    title.back() = '\0';
    fprintf(InfoStream(*job), "title: %s\nlength: %d ms\n", title.data(), length);
    fflush(InfoStream(*job));
  }

  {
    // Output and plug-in time both start at 0.
    Lock lock(&gCard.lock);
    if (gCard.fast) gCard.gateMs = NextEventAt(*job);
  }
  int result = module->Play(file.data());
  if (result != 0) {
    int refusal;
    {
      Lock lock(&gCard.lock);
      refusal = gCard.refusal;
    }
    if (refusal != 0) return refusal;
    if (result == -1) {
      Say("the plug-in cannot read '%s'.", job->input.c_str());
      return kExitUnreadableInput;
    }
    Say("the plug-in cannot play '%s' (Play returned %d): no decodable frame.", job->input.c_str(),
        result);
    return kExitNothingDecoded;
  }

  int64_t progress = CardProgress();
  auto progressTime = std::chrono::steady_clock::now();
  while (gEndMessages.load() == 0) {
    PumpMessages();
    if (gEndMessages.load() != 0) break;
    // A pause of ours is no stall.
    bool acted = PollPlayback(module, job);
    if (job->stoppedAt >= 0) break;
    int64_t nowProgress = CardProgress();
    auto now = std::chrono::steady_clock::now();
    if (nowProgress != progress || acted) {
      progress = nowProgress;
      progressTime = now;
    } else if (now - progressTime > std::chrono::milliseconds(kStallMs)) {
      Fail(kCheckProgress, "no progress for %d s and no end-of-stream message.", kStallMs / 1000);
      break;
    }
    Sleep(kPollMs);
  }
  module->Stop();
  FinishCard();
  for (const Event& event : job->events) {
    if (event.done || job->stoppedAt >= 0) continue;
    if (event.kind == kStop) {
      Say("note: --stop %d was not reached.", event.at);
    } else {
      Say("note: --%s %d@%d was not reached.", EventName(event.kind), event.ms, event.at);
    }
  }
  return kExitSuccess;
}

// The output name for messages.
std::string OutputName(const std::string& path) {
  return path == "-" ? std::string("standard output") : path;
}

void PrintSummary(const std::string& description, const Job& job) {
  int rate, channels;
  uint64_t frames;
  {
    Lock lock(&gCard.lock);
    rate = gCard.rate;
    channels = gCard.channels;
    frames = gCard.framesWritten;
  }
  std::string line = std::string(kProgram) + ": " + description + ": " + std::to_string(rate) +
                     " Hz, " + std::to_string(channels) +
                     (channels == 1 ? " channel, " : " channels, ") +
                     std::to_string(gLastBitrate.load()) + " kbit/s, " + std::to_string(frames) +
                     " samples written to " + OutputName(job.output) + ", " +
                     (gEndMessages.load() > 0 ? std::string("end-of-stream message seen")
                      : job.stoppedAt >= 0 ? "stopped at " + std::to_string(job.stoppedAt) + " ms"
                                           : std::string("no end-of-stream message")) +
                     "; " + std::to_string(gSaBlocks.load()) + " SA and " +
                     std::to_string(gVsaBlocks.load()) + " VSA blocks";
  if (gDspBlocks.load() > 0) line += ", " + std::to_string(gDspBlocks.load()) + " DSP blocks";
  fprintf(stderr, "%s\n", line.c_str());
}

HMODULE LoadPlugin(const std::string& path) {
  std::string name = path;
#ifndef _WIN32
  // dlopen looks for a bare name in the library path, not in the current directory.
  if (name.find('/') == std::string::npos) name = "./" + name;
#endif
  HMODULE library = LoadLibraryA(name.c_str());
  if (library == nullptr) {
#ifdef _WIN32
    Say("cannot load the plug-in module '%s' (error %lu).", path.c_str(), GetLastError());
#else
    const char* why = dlerror();
    Say("cannot load the plug-in module '%s': %s.", path.c_str(), why != nullptr ? why : "?");
#endif
  }
  return library;
}

GetInModuleFunction FindExport(HMODULE library) {
#ifdef _WIN32
  // FARPROC to the export's own type, by way of the generic function pointer type.
  return reinterpret_cast<GetInModuleFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, kExport)));
#else
  return reinterpret_cast<GetInModuleFunction>(GetProcAddress(library, kExport));
#endif
}

// Completes a play's exit code from the card: a failed write, the summary, and no
// half-written WAV left behind.
int FinishPlay(const std::string& description, const Job& job, int code) {
  int writeError;
  bool opened;
  {
    Lock lock(&gCard.lock);
    writeError = gCard.writeError;
    opened = gCard.opened;
  }
  if (code == kExitSuccess && writeError != 0) {
    Say("writing %s failed: %s.", OutputName(job.output).c_str(), strerror(writeError));
    code = kExitUnwritableOutput;
  }
  if (code == kExitSuccess || code == kExitInternal) {
    PrintSummary(description, job);
    if (code == kExitSuccess && !opened) Say("note: the plug-in never opened the output.");
  }
  // A half-written WAV is worse than none; after failed checks it is kept to look at. Only a
  // regular file goes: an output such as /dev/null stays.
  struct stat status;
  if (code != kExitSuccess && code != kExitInternal && opened && job.output != "-" &&
      stat(job.output.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
    remove(job.output.c_str());
  }
  return code;
}

// Plays the jobs in turn through one loaded and initialised module. Returns the first
// failed play's exit code, else 0 (1 when a check failed).
int Run(const std::string& plugin, std::vector<Job>* jobs, bool bundled) {
  HMODULE library = LoadPlugin(plugin);
  if (library == nullptr) return kExitNoPlugin;
  GetInModuleFunction getModule = FindExport(library);
  In_Module* module = getModule != nullptr ? getModule() : nullptr;
  const char* missing = module != nullptr ? MissingEntry(*module) : nullptr;
  if (getModule == nullptr || module == nullptr || module->version != IN_MODULE_VERSION ||
      missing != nullptr) {
    if (getModule == nullptr) {
      Say("the module '%s' has no %s export.", plugin.c_str(), kExport);
    } else if (module == nullptr) {
      Say("%s of '%s' returned no record.", kExport, plugin.c_str());
    } else if (missing != nullptr) {
      Say("the record of '%s' has no %s entry.", plugin.c_str(), missing);
    } else {
      Say("the record of '%s' has version 0x%x, not 0x%x.", plugin.c_str(), module->version,
          IN_MODULE_VERSION);
    }
    FreeLibrary(library);
    return kExitNoPlugin;
  }
  std::string description = Describe(module->description);
  if (module->UsesOutputPlug == 0) {
    Say("note: the plug-in says it does not use the output module.");
  }

  HWND window = CreateHostWindow();
  if (window == nullptr) {
    FreeLibrary(library);
    return kExitInternal;
  }
  if (bundled) {
    const Job& job = jobs->front();
    Say("no FILE given, so playing the bundled demo %s, %s, into %s.", job.input.c_str(),
        kDemoContents, job.output == "demo.wav" ? "./demo.wav" : OutputName(job.output).c_str());
  }
  ConnectModule(module, window, library);
  module->Init();
  int first = kExitSuccess;
  for (Job& job : *jobs) {
    ResetForPlay(job.output);
    int code = PlayFile(module, &job);
    FinishCard();
    code = FinishPlay(description, job, code);
    if (first == kExitSuccess) first = code;
  }
  module->Quit();
  DestroyHostWindow(window);
  FreeLibrary(library);
  if (first == kExitSuccess && gFailedChecks.load() != 0) first = kExitInternal;
  return first;
}

} // namespace

int main(int argc, char** argv) {
#ifdef SIGPIPE
  // A closed pipe is reported as an unwritable output rather than ending the program.
  signal(SIGPIPE, SIG_IGN);
#endif
  Options options;
  std::string complaint = ParseOptions(argc, argv, &options);
  if (options.help) {
    PrintHelp();
    return fflush(stdout) == 0 ? kExitSuccess : kExitUnwritableOutput;
  }
  // The host links no decoding library: the version it was built with.
  if (options.version) {
    printf("%s %s\n", kProgram, KELVO_VERSION_STRING);
    return fflush(stdout) == 0 ? kExitSuccess : kExitUnwritableOutput;
  }
  if (!complaint.empty()) {
    Say("%s", complaint.c_str());
    fprintf(stderr, "Try '%s --help' for more information.\n", kProgram);
    return kExitUsage;
  }

  std::vector<Job> jobs;
  Job job;
  job.info = options.info;
  job.events = options.events;
  bool bundled = !options.haveInput && !options.havePlaylist;
  if (options.havePlaylist) {
    std::vector<Entry> entries;
    complaint = ReadPlaylist(options.playlist, &entries);
    if (!complaint.empty()) {
      Say("%s", complaint.c_str());
      return kExitUsage;
    }
    for (const Entry& entry : entries) {
      job.input = entry.input;
      job.events = entry.events;
      job.output = !entry.output.empty() ? entry.output
                   : options.haveOutput  ? options.output
                                         : DefaultOutputName(entry.input);
      jobs.push_back(job);
    }
  } else if (bundled) {
    std::string looked;
    for (const std::string& candidate : DemoCandidates()) {
      if (IsReadable(candidate)) {
        job.input = candidate;
        break;
      }
      looked += (looked.empty() ? "" : ", ") + candidate;
    }
    if (job.input.empty()) {
      Say("no FILE was given and the bundled demo is missing (looked for %s).", looked.c_str());
      return kExitUnreadableInput;
    }
    job.output = options.haveOutput ? options.output : std::string("demo.wav");
  } else {
    job.input = options.input;
    job.output = options.haveOutput ? options.output : DefaultOutputName(options.input);
  }
  if (!options.havePlaylist) jobs.push_back(job);
  for (const Job& each : jobs) {
    if (SameRegularFile(each.input, each.output)) {
      Say("the output '%s' is the input itself; give another name with -o.", each.output.c_str());
      return kExitUsage;
    }
  }
#ifdef _WIN32
  const char separator[] = "\\";
#else
  const char separator[] = "/";
#endif
  std::string plugin =
      options.havePlugin ? options.plugin : ExecutableDirectory() + separator + kModuleName;

  InitializeCriticalSection(&gCard.lock);
  gCard.fast = options.fast;
  gDspDouble.store(options.dspDouble);
  int code = Run(plugin, &jobs, bundled);
  DeleteCriticalSection(&gCard.lock);
  return code;
}
