// A scripted player host for the plug-in tests: an output module whose answers the test sets,
// the host callbacks of the module record, and a main window. Every call is recorded in one
// ordered log with its arguments. The decode thread calls in here too, so all of it is
// thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "plugin/playback_state.h"
#include "test_support.h"

namespace plugin_test {

struct HostCall {
  std::string name;              // the record field: "Open", "Write", "SetInfo", "post", ...
  std::vector<int64_t> args;     // integer arguments in order (pointers left out)
  std::string text;              // message boxes: text
  std::string caption;           // message boxes: caption
  const void* pointer = nullptr; // the PCM buffer of Write, SAAddPCMData, VSAAddPCMData
  std::vector<uint8_t> bytes;    // Write: the bytes written
};

using CallLog = std::vector<HostCall>;

// What the scripted output module answers.
struct HostScript {
  int openResult = 0;         // Open's latency, negative for failure
  int canWriteRoom = 1 << 20; // bytes CanWrite offers...
  int canWritePeriod = 1;     // ...on every n-th call, 0 on the others
  int isPlaying = 1;
  int outputTime = 0;
  int writtenTime = 0;
  int dspActive = 0;
  int dspFactor = 1; // dsp_dosamples returns this many times the sample frames it got

  // A simulated output instead of the scripted answers above: a buffer of bufferBytes that
  // plays drainBytes on every CanWrite, IsPlaying and GetOutputTime call; its times are those
  // of the bytes written and played at the opened format, and Flush(t) empties it and sets
  // both to t. A strict one refuses (returns 1 from) a Write that does not fit.
  bool simulated = false;
  int bufferBytes = 44100 * 4; // a second of 44.1 kHz stereo
  int drainBytes = 4096;
  bool strict = false;
};

// What the simulated output took (every Write it accepted, across Close and Open) and how the
// plug-in treated it.
struct OutputRecord {
  std::vector<uint8_t> accepted;
  long writes = 0;
  long refused = 0;  // Writes a strict output refused
  long overruns = 0; // Writes larger than CanWrite's last answer
  int largestWrite = 0;
  std::vector<std::pair<int, int>> opens; // rate, channels
  long closes = 0;
  bool openNow = false;
};
OutputRecord Output();
// Plays up to bytes of what the simulated output holds, at once, and returns how many (with
// drainBytes 0 nothing else plays, and the plug-in writes only as far as this makes room).
int64_t DrainOutput(int64_t bytes);

// Fills gModule's host fields (window, output module, callbacks), resets the script and the
// log, and calls the module's Init the first time in the process.
void InstallHost();

// The host's main window.
HWND MainWindow();

void SetScript(const HostScript& script);
// The ini path the main window gives for the host's request (334); "" answers 0, as a host
// that does not know the request. InstallHost sets "".
void SetHostIniPath(const std::string& path);
HostScript Script();
void ClearCalls();

CallLog Calls();
CallLog Calls(const std::string& name);
size_t Count(const std::string& name);
// The names in order, without the calls the decode thread polls with.
std::vector<std::string> Names();

// Waits until the log satisfies the predicate; false after a minute, which only a hang takes.
bool WaitFor(const std::function<bool(const CallLog&)>& done);
bool WaitForCount(const std::string& name, size_t count);
// Polls process state (not the log) the same way.
bool WaitUntil(const std::function<bool()>& done);

// Plays a file through the module record (Play takes a writable name).
int PlayFile(const std::string& path);

// Streams for the plug-in to play, built from frames whose side information codes nothing.
constexpr uint32_t kStereo128 = 0xFFFB9000; // MPEG-1, 128 kbit/s, 44100 Hz, stereo, no CRC
constexpr uint32_t kStereo160 = 0xFFFBA000; // the same at 160 kbit/s
constexpr uint32_t kMono128 = 0xFFFB90C0;   // MPEG-1, 128 kbit/s, 44100 Hz, mono

std::vector<uint8_t> SilentFrames(uint32_t header, int count);
// A frame of an MPEG-1 stereo header whose side information announces more big values than
// a granule holds: the decoder reports it lost and goes on with the next frame.
std::vector<uint8_t> RejectedFrame(uint32_t header);

// A fresh directory under /tmp, removed with what it holds.
struct TempDir {
  std::string path;
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Writes the bytes to path/name and returns the full name.
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const;
};

} // namespace plugin_test
