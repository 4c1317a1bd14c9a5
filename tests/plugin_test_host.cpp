// The scripted host of the plug-in tests (see plugin_test_host.h).
#include "plugin_test_host.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace plugin_test {

namespace {

// One minute is far beyond any wait the tests make; only a hang gets there.
constexpr auto kPatience = std::chrono::seconds(60);

// Guards the log, the script, the simulated output, the CanWrite counter and the ini path. It is
// not recursive, and Record and Read take it themselves, so both must be called only while the
// caller does not hold it; that is why the functions below lock in short inner blocks or only
// after recording.
std::mutex gMutex;
std::condition_variable gChanged;
CallLog gLog;
HostScript gScript;
// Counts scripted CanWrite calls only. InstallHost and SetScript set it back to zero, so the first
// call under a new script offers room.
long gCanWriteCalls = 0;

// The simulated output (guarded by gMutex).
struct SimulatedOutput {
  OutputRecord record;
  int rate = 0;
  int channels = 0;
  int64_t buffered = 0; // bytes written but not yet played
  int64_t baseMs = 0;   // the time of the first byte since Open or Flush
  int64_t writtenBytes = 0;
  int64_t playedBytes = 0;
  // What is left of CanWrite's last answer. Write lowers it as well, so several writes after one
  // CanWrite are judged together: after an answer of 4096, writes of 3000 and 2000 bytes count one
  // overrun, since only 1096 were left for the second.
  int lastCanWrite = 0;
  bool paused = false;
};
SimulatedOutput gSim;

// Turns a byte count since the last Open or Flush into milliseconds, taking two bytes per sample
// whatever bit depth Open was given. At 44100 Hz stereo a second is 176400 bytes, so 88200 bytes
// give baseMs + 500. Before an Open the rate is zero, and the test on perSecond avoids dividing by
// it. The caller holds gMutex.
int64_t SimMs(int64_t bytes) {
  const int64_t perSecond = int64_t{gSim.rate} * gSim.channels * 2;
  return perSecond > 0 ? gSim.baseMs + bytes * 1000 / perSecond : gSim.baseMs;
}

// Plays drainBytes of what is buffered, unless paused.
void SimDrain() {
  if (gSim.paused || !gSim.record.openNow) return;
  const int64_t n = gSim.buffered < gScript.drainBytes ? gSim.buffered : gScript.drainBytes;
  gSim.buffered -= n;
  gSim.playedBytes += n;
}

void Record(HostCall call) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gLog.push_back(std::move(call));
  }
  // Notifying after the lock is released lets a woken waiter take the mutex at once. No wakeup is
  // lost, because WaitFor tests its predicate under the same mutex that guarded the push.
  gChanged.notify_all();
}

void Record(const char* name, std::vector<int64_t> args = {}, const void* pointer = nullptr) {
  HostCall call;
  call.name = name;
  call.args = std::move(args);
  call.pointer = pointer;
  Record(std::move(call));
}

// Reads one field of the script under the lock.
template <typename T> T Read(T HostScript::*field) {
  std::lock_guard<std::mutex> lock(gMutex);
  return gScript.*field;
}

void Post(HWND__* window, UINT message, WPARAM wParam, LPARAM lParam) {
  Record("post", {static_cast<int64_t>(reinterpret_cast<intptr_t>(window)), message,
                  static_cast<int64_t>(wParam), static_cast<int64_t>(lParam)});
}

void ShowMessageBox(HWND__* window, const char* text, const char* caption, UINT type) {
  HostCall call;
  call.name = "MessageBox";
  call.args = {static_cast<int64_t>(reinterpret_cast<intptr_t>(window)), type};
  // Building a std::string from a null pointer is undefined, so a missing text is logged as an
  // empty one.
  call.text = text != nullptr ? text : "";
  call.caption = caption != nullptr ? caption : "";
  Record(std::move(call));
}

// The ini path the window answers the host request with; none (0) when empty.
std::string gIniPath;

LRESULT Send(HWND__*, UINT message, WPARAM, LPARAM lParam) {
  std::lock_guard<std::mutex> lock(gMutex);
  if (message != WM_USER || lParam != kHostIniPathRequest || gIniPath.empty()) return 0;
  // The result points into gIniPath itself, so it holds only until SetHostIniPath or InstallHost
  // changes the string.
  return reinterpret_cast<LRESULT>(gIniPath.c_str());
}

HWND__ gWindow = {Post, ShowMessageBox, nullptr, Send};

// The output module.
void OutConfig(HWND) {
  Record("out.Config");
}
void OutAbout(HWND) {
  Record("out.About");
}
void OutInit() {
  Record("out.Init");
}
void OutQuit() {
  Record("out.Quit");
}
int Open(int sampleRate, int channels, int bits, int bufferMs, int prebufferMs) {
  Record("Open", {sampleRate, channels, bits, bufferMs, prebufferMs});
  std::lock_guard<std::mutex> lock(gMutex);
  // A scripted failure (negative openResult) leaves the simulated output untouched, so opens lists
  // successful calls only.
  if (gScript.simulated && gScript.openResult >= 0) {
    gSim.record.opens.push_back({sampleRate, channels});
    gSim.record.openNow = true;
    gSim.rate = sampleRate;
    gSim.channels = channels;
    gSim.buffered = gSim.writtenBytes = gSim.playedBytes = 0;
    gSim.baseMs = 0;
    gSim.paused = false;
  }
  return gScript.openResult;
}
void Close() {
  Record("Close");
  std::lock_guard<std::mutex> lock(gMutex);
  // Only a Close that ends an open output is counted; a second one in a row is logged but leaves
  // closes as it was.
  if (gSim.record.openNow) ++gSim.record.closes;
  gSim.record.openNow = false;
  gSim.buffered = 0;
}
int Write(char* buffer, int bytes) {
  HostCall call;
  call.name = "Write";
  call.args = {bytes};
  call.pointer = buffer;
  int result = 0;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    // The simulated output keeps the bytes in its record, not in the log.
    if (!gScript.simulated && buffer != nullptr && bytes > 0)
      call.bytes.assign(buffer, buffer + bytes);
    if (gScript.simulated) {
      OutputRecord& r = gSim.record;
      ++r.writes;
      if (bytes > r.largestWrite) r.largestWrite = bytes;
      if (bytes > gSim.lastCanWrite) ++r.overruns;
      const int64_t free = gScript.bufferBytes - gSim.buffered;
      // Without strict, a write beyond the free space is still accepted, and buffered may then
      // exceed bufferBytes; CanWrite answers 0 until enough has drained. A closed output refuses
      // in either mode.
      if (!r.openNow || (gScript.strict && bytes > free)) {
        ++r.refused;
        result = 1;
      } else if (bytes > 0 && buffer != nullptr) {
        r.accepted.insert(r.accepted.end(), buffer, buffer + bytes);
        gSim.buffered += bytes;
        gSim.writtenBytes += bytes;
      }
      gSim.lastCanWrite -= bytes > 0 ? bytes : 0;
    }
  }
  // Logged only after the simulated output is updated, so a test woken by this entry already finds
  // the write in Output().
  Record(std::move(call));
  return result;
}
int CanWrite() {
  int room = 0;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gScript.simulated) {
      // Polling is what moves playback forward: each call first plays up to drainBytes, then
      // measures the room.
      SimDrain();
      const int64_t free = gSim.record.openNow ? gScript.bufferBytes - gSim.buffered : 0;
      room = static_cast<int>(free > 0 ? free : 0);
      gSim.lastCanWrite = room;
    } else {
      const int period = gScript.canWritePeriod > 0 ? gScript.canWritePeriod : 1;
      // With a period of 3, calls 0, 3 and 6 offer canWriteRoom and the others 0. A period of zero
      // or less is treated as 1 above, which keeps the modulo defined.
      room = (gCanWriteCalls++ % period) == 0 ? gScript.canWriteRoom : 0;
    }
  }
  // Polls of a simulated output leave no log entry, so waiting for a count of "CanWrite" works
  // only with scripted answers.
  if (!Read(&HostScript::simulated)) Record("CanWrite", {room});
  return room;
}
int IsPlaying() {
  int playing;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (gScript.simulated) {
      SimDrain();
      // The drain comes first, so the very poll that plays the last buffered bytes already answers
      // 0.
      playing = gSim.record.openNow && gSim.buffered > 0 ? 1 : 0;
    } else {
      playing = gScript.isPlaying;
    }
  }
  if (!Read(&HostScript::simulated)) Record("IsPlaying", {playing});
  return playing;
}
int OutPause(int pause) {
  Record("Pause", {pause});
  std::lock_guard<std::mutex> lock(gMutex);
  const int previous = gSim.paused ? 1 : 0;
  gSim.paused = pause != 0;
  return previous;
}
void OutSetVolume(int volume) {
  Record("SetVolume", {volume});
}
void OutSetPan(int pan) {
  Record("SetPan", {pan});
}
void Flush(int timeMs) {
  Record("Flush", {timeMs});
  std::lock_guard<std::mutex> lock(gMutex);
  // Resetting both byte counts along with baseMs makes the written and played times equal timeMs.
  // After Flush(5000), one second of audio played gives 5000 + 1000. The pause state and the
  // accepted bytes are kept.
  gSim.buffered = gSim.writtenBytes = gSim.playedBytes = 0;
  gSim.baseMs = timeMs;
}
int GetOutputTime() {
  if (!Read(&HostScript::simulated)) Record("GetOutputTime");
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gScript.simulated) return gScript.outputTime;
  SimDrain();
  return static_cast<int>(SimMs(gSim.playedBytes));
}
int GetWrittenTime() {
  if (!Read(&HostScript::simulated)) Record("GetWrittenTime");
  std::lock_guard<std::mutex> lock(gMutex);
  if (!gScript.simulated) return gScript.writtenTime;
  // Unlike GetOutputTime, asking for the written time plays nothing.
  return static_cast<int>(SimMs(gSim.writtenBytes));
}

char gOutDescription[] = "scripted output";
Out_Module gOut = {
    0x10,     gOutDescription, 0,         &gWindow, nullptr,       OutConfig,      OutAbout,
    OutInit,  OutQuit,         Open,      Close,    Write,         CanWrite,       IsPlaying,
    OutPause, OutSetVolume,    OutSetPan, Flush,    GetOutputTime, GetWrittenTime,
};

// The host callbacks of the module record.
void SAVSAInit(int latency, int sampleRate) {
  Record("SAVSAInit", {latency, sampleRate});
}
void SAVSADeInit() {
  Record("SAVSADeInit");
}
void SAAddPCMData(void* pcm, int channels, int bits, int timestamp) {
  Record("SAAddPCMData", {channels, bits, timestamp}, pcm);
}
int SAGetMode() {
  Record("SAGetMode");
  return 0;
}
int SAAdd(void*, int timestamp, int mode) {
  Record("SAAdd", {timestamp, mode});
  return 0;
}
void VSAAddPCMData(void* pcm, int channels, int bits, int timestamp) {
  Record("VSAAddPCMData", {channels, bits, timestamp}, pcm);
}
int VSAGetMode(int* specChannels, int* waveChannels) {
  Record("VSAGetMode");
  if (specChannels != nullptr) *specChannels = 0;
  if (waveChannels != nullptr) *waveChannels = 0;
  return 0;
}
int VSAAdd(void*, int timestamp) {
  Record("VSAAdd", {timestamp});
  return 0;
}
void VSASetInfo(int sampleRate, int channels) {
  Record("VSASetInfo", {sampleRate, channels});
}
int DspIsActive() {
  const int active = Read(&HostScript::dspActive);
  Record("dsp_isactive", {active});
  return active;
}
// Repeats every sample frame dspFactor times, in place, as a rate-changing DSP would.
int DspDoSamples(short* samples, int frames, int bits, int channels, int sampleRate) {
  const int factor = Read(&HostScript::dspFactor);
  Record("dsp_dosamples", {frames, bits, channels, sampleRate}, samples);
  // Frames are expanded from the last to the first because source and target share the buffer.
  // With 3 frames and factor 2, frame 2 goes to 4 and 5, frame 1 to 2 and 3, frame 0 to 0 and 1,
  // so no frame is overwritten before it is read. The buffer must have room for frames * factor *
  // channels samples.
  for (int f = frames; f-- > 0;) {
    for (int k = factor; k-- > 0;) {
      for (int c = 0; c < channels; ++c)
        samples[(f * factor + k) * channels + c] = samples[f * channels + c];
    }
  }
  return frames * factor;
}
void SetInfo(int bitrate, int sampleRateKhz, int channels, int synched) {
  Record("SetInfo", {bitrate, sampleRateKhz, channels, synched});
}

// Names() leaves these out because how often they occur depends on thread timing. GetOutputTime
// and GetWrittenTime are not among them and do show up there.
bool IsPolling(const std::string& name) {
  return name == "CanWrite" || name == "IsPlaying" || name == "dsp_isactive";
}

} // namespace

void InstallHost() {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gLog.clear();
    gScript = HostScript();
    gCanWriteCalls = 0;
    gSim = SimulatedOutput();
    gIniPath.clear();
  }
  gModule.hMainWindow = &gWindow;
  gModule.hDllInstance = nullptr;
  gModule.outMod = &gOut;
  gModule.SAVSAInit = SAVSAInit;
  gModule.SAVSADeInit = SAVSADeInit;
  gModule.SAAddPCMData = SAAddPCMData;
  gModule.SAGetMode = SAGetMode;
  gModule.SAAdd = SAAdd;
  gModule.VSAAddPCMData = VSAAddPCMData;
  gModule.VSAGetMode = VSAGetMode;
  gModule.VSAAdd = VSAAdd;
  gModule.VSASetInfo = VSASetInfo;
  gModule.dsp_isactive = DspIsActive;
  gModule.dsp_dosamples = DspDoSamples;
  gModule.SetInfo = SetInfo;
  static bool initialised = false;
  // Init runs after the host fields are filled and with gMutex released, since any recorded
  // callback made from it would lock the mutex again. Later calls only renew the fields and the
  // state.
  if (!initialised) {
    gModule.Init();
    initialised = true;
  }
}

HWND MainWindow() {
  return &gWindow;
}

void SetScript(const HostScript& script) {
  std::lock_guard<std::mutex> lock(gMutex);
  gScript = script;
  gCanWriteCalls = 0;
  // Also forgets the record and the open state, so a simulated output refuses writes until the
  // next Open. The log is kept.
  gSim = SimulatedOutput();
}

// Ignores the pause state, unlike SimDrain, and returns less than asked for when less is buffered.
int64_t DrainOutput(int64_t bytes) {
  std::lock_guard<std::mutex> lock(gMutex);
  const int64_t n = gSim.buffered < bytes ? gSim.buffered : bytes;
  gSim.buffered -= n;
  gSim.playedBytes += n;
  return n;
}

OutputRecord Output() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gSim.record;
}

void SetHostIniPath(const std::string& path) {
  std::lock_guard<std::mutex> lock(gMutex);
  gIniPath = path;
}

HostScript Script() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gScript;
}

void ClearCalls() {
  std::lock_guard<std::mutex> lock(gMutex);
  gLog.clear();
}

CallLog Calls() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gLog;
}

CallLog Calls(const std::string& name) {
  std::lock_guard<std::mutex> lock(gMutex);
  CallLog out;
  for (const HostCall& call : gLog) {
    if (call.name == name) out.push_back(call);
  }
  return out;
}

size_t Count(const std::string& name) {
  std::lock_guard<std::mutex> lock(gMutex);
  size_t n = 0;
  for (const HostCall& call : gLog)
    n += call.name == name;
  return n;
}

std::vector<std::string> Names() {
  std::lock_guard<std::mutex> lock(gMutex);
  std::vector<std::string> out;
  for (const HostCall& call : gLog) {
    if (!IsPolling(call.name)) out.push_back(call.name);
  }
  return out;
}

bool WaitFor(const std::function<bool(const CallLog&)>& done) {
  std::unique_lock<std::mutex> lock(gMutex);
  // The predicate runs with gMutex held, so it must look only at the log it is given; calling
  // Count, Calls or Output from it would deadlock. It is tested before the first wait, so calls
  // logged earlier count too.
  return gChanged.wait_for(lock, kPatience, [&] { return done(gLog); });
}

bool WaitForCount(const std::string& name, size_t count) {
  return WaitFor([&](const CallLog& log) {
    size_t n = 0;
    for (const HostCall& call : log)
      n += call.name == name;
    return n >= count;
  });
}

// Here the predicate runs without the lock, so it may call Count, Output and the like.
bool WaitUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

int PlayFile(const std::string& path) {
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  return gModule.Play(name.data());
}

std::vector<uint8_t> SilentFrames(uint32_t header, int count) {
  return test::Repeat(test::SilentFrame(header), count);
}

std::vector<uint8_t> RejectedFrame(uint32_t header) {
  std::vector<uint8_t> frame = test::SilentFrame(header);
  // Writing starts right after the four header bytes, so the header must be one without a CRC.
  test::BitWriter writer(&frame, 4);
  writer.Put(0, 20);  // main_data_begin, private bits, scfsi of both channels
  writer.Put(0, 12);  // part2_3_length of granule 0, channel 0
  // 300 pairs are 600 values, more than the 576 of a granule.
  writer.Put(300, 9); // big_values: 288 pairs fill a granule
  return frame;
}

TempDir::TempDir() {
  char pattern[] = "/tmp/kelvo-plugin-test-XXXXXX";
  // mkdtemp replaces the X's in the array itself, which is why it is writable. On failure the path
  // stays empty and the destructor removes nothing.
  path = mkdtemp(pattern) != nullptr ? pattern : "";
}

TempDir::~TempDir() {
  if (!path.empty()) (void)std::system(("rm -rf '" + path + "'").c_str());
}

std::string TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  const std::string full = path + "/" + name;
  if (FILE* f = std::fopen(full.c_str(), "wb")) {
    // An empty vector still creates the file, with no bytes in it.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return full;
}

} // namespace plugin_test
