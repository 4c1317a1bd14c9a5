#include "play/play_job.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>

#include "common/exit_code.h"
#include "common/interrupt.h"
#include "common/messages.h"
#include "common/status_line.h"
#include "play/host_callbacks.h"
#include "play/host_window.h"
#include "play/play_report.h"
#include "play/sound_card.h"

namespace {

const char kExport[] = "winampGetInModule2";
const char kDemoContents[] = "a plucked tune (MPEG-2 Layer III at 22.05 kHz, played at 44.1 kHz) "
                             "whose Kelvo frames add a 15 kHz tone and a noise band at 11 to "
                             "12.4 kHz";
constexpr int kPollMs = 10;
// A plug-in that neither writes, plays nor ends for this long is given up on.
constexpr int kStallMs = 10000;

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

// How often the status line changes: a terminal need not be written more.
constexpr int kStatusMs = 250;

void WaitPumping(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    PumpMessages();
    Sleep(kPollMs);
  }
}

// The earliest output time of an event still to come, -1 when none is. The status line is
// no event: a fast card runs past it, which --info's line a second once made it wait for.
int64_t NextEventAt(const Job& job) {
  int64_t next = -1;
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

// "kelvo-play: Title  0:42 of 3:10".
void ShowStatus(In_Module* module, const Job& job, int now) {
  const int length = module->GetLength();
  std::string tail = "  " + FormatClock(now / 1000.0, false);
  if (length > 0) tail += " of " + FormatClock(length / 1000.0, false);
  ReportStatus(job.title, tail);
}

// Fires the events whose time has come, at most one a call. Returns true when it fired one.
bool PollPlayback(In_Module* module, Job* job) {
  bool closed = GateClosed();
  int now = module->GetOutputTime();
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
  if (closed) MoveGate(*job, now);
  return false;
}

// Plays job.input with the initialised record. Returns an exit code.
int PlayFile(In_Module* module, Job* job) {
  // The plug-in reads the file itself and tells only that it could not: why, from here.
  struct stat status;
  const int why = stat(job->input.c_str(), &status) != 0 ? errno
                  : S_ISDIR(status.st_mode)              ? EISDIR
                                                         : 0;
  if (why != 0) {
    Say("cannot read %s: %s.", QuotedPath(job->input, false).c_str(), strerror(why));
    return kExitUnreadableInput;
  }
  std::vector<char> file(job->input.begin(), job->input.end());
  file.push_back('\0');
  {
    // The plug-in promises at least 260 bytes; room to spare and a final zero in any case.
    std::vector<char> title(1024, '\0');
    int length = -1;
    module->GetFileInfo(file.data(), title.data(), &length);
    title.back() = '\0';
    job->title = title[0] != '\0' ? std::string(title.data()) : job->input;
    if (job->info) {
      fprintf(InfoStream(*job), "title: %s\nlength: %d ms\n", title.data(), length);
      fflush(InfoStream(*job));
    }
  }

  if (job->equalise && module->EQSet != nullptr) {
    // As the host does when playback starts, in its sliders' positions.
    char sliders[kEqualiserListBands];
    for (int b = 0; b < kEqualiserListBands; ++b)
      sliders[b] = static_cast<char>(HostSliderPosition(job->equaliser.bandDb[b]));
    module->EQSet(1, sliders, HostSliderPosition(job->equaliser.preampDb));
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
      Say("the plug-in cannot read %s.", QuotedPath(job->input, false).c_str());
      return kExitUnreadableInput;
    }
    Say("the plug-in cannot play %s (Play returned %d): no decodable frame.",
        QuotedPath(job->input, false).c_str(), result);
    return kExitNothingDecoded;
  }

  int64_t progress = CardProgress();
  auto progressTime = std::chrono::steady_clock::now();
  auto statusTime = progressTime - std::chrono::milliseconds(kStatusMs);
  while (gEndMessages.load() == 0) {
    PumpMessages();
    if (gEndMessages.load() != 0) break;
    if (InterruptSignal() != 0) break;
    // A pause of ours is no stall.
    bool acted = PollPlayback(module, job);
    if (job->stoppedAt >= 0) break;
    int64_t nowProgress = CardProgress();
    auto now = std::chrono::steady_clock::now();
    if (now - statusTime >= std::chrono::milliseconds(kStatusMs)) {
      statusTime = now;
      ShowStatus(module, *job, module->GetOutputTime());
    }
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
  ReportClearStatus();
  if (InterruptSignal() != 0) return ExitForSignal(InterruptSignal());
  for (const Event& event : job->events) {
    if (event.done || job->stoppedAt >= 0) continue;
    if (event.kind == kStop) {
      Note("note: --stop %d was not reached.", event.at);
    } else {
      Note("note: --%s %d@%d was not reached.", EventName(event.kind), event.ms, event.at);
    }
  }
  return kExitSuccess;
}

std::string OutputName(const std::string& path) {
  return QuotedPath(path, true);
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
  NoteLine(line);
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
    Say("cannot load the plug-in module %s (error %lu).", QuotedPath(path, false).c_str(),
        GetLastError());
#else
    const char* why = dlerror();
    Say("cannot load the plug-in module %s: %s.", QuotedPath(path, false).c_str(),
        why != nullptr ? why : "?");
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
  const bool interrupted = code == ExitForSignal(InterruptSignal());
  if (code == kExitSuccess || code == kExitInternal || interrupted) {
    PrintSummary(description, job);
    if (code == kExitSuccess && !opened) Note("note: the plug-in never opened the output.");
  }
  if (interrupted) {
    Say("interrupted; %s holds what was played before.", OutputName(job.output).c_str());
    return code;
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

} // namespace

int Run(const std::string& plugin, std::vector<Job>* jobs, bool bundled) {
  HMODULE library = LoadPlugin(plugin);
  if (library == nullptr) return kExitNoPlugin;
  GetInModuleFunction getModule = FindExport(library);
  In_Module* module = getModule != nullptr ? getModule() : nullptr;
  const char* missing = module != nullptr ? MissingEntry(*module) : nullptr;
  if (getModule == nullptr || module == nullptr || module->version != IN_MODULE_VERSION ||
      missing != nullptr) {
    if (getModule == nullptr) {
      Say("the module %s has no %s export.", QuotedPath(plugin, false).c_str(), kExport);
    } else if (module == nullptr) {
      Say("%s of %s returned no record.", kExport, QuotedPath(plugin, false).c_str());
    } else if (missing != nullptr) {
      Say("the record of %s has no %s entry.", QuotedPath(plugin, false).c_str(), missing);
    } else {
      Say("the record of %s has version 0x%x, not 0x%x.", QuotedPath(plugin, false).c_str(),
          module->version, IN_MODULE_VERSION);
    }
    FreeLibrary(library);
    return kExitNoPlugin;
  }
  std::string description = Describe(module->description);
  if (module->UsesOutputPlug == 0) {
    Note("note: the plug-in says it does not use the output module.");
  }

  HWND window = CreateHostWindow();
  if (window == nullptr) {
    FreeLibrary(library);
    return kExitInternal;
  }
  if (bundled) {
    const Job& job = jobs->front();
    Note("no FILE given, so playing the bundled demo %s, %s, into %s.", job.input.c_str(),
         kDemoContents, job.output == "demo.wav" ? "./demo.wav" : OutputName(job.output).c_str());
  }
  ConnectModule(module, window, library);
  module->Init();
  int first = kExitSuccess;
  for (Job& job : *jobs) {
    if (InterruptSignal() != 0) break;
    ResetCard(job.output);
    ResetCallbacks();
    gEndMessages.store(0);
    int code = PlayFile(module, &job);
    FinishCard();
    code = FinishPlay(description, job, code);
    if (first == kExitSuccess) first = code;
  }
  module->Quit();
  DestroyHostWindow(window);
  FreeLibrary(library);
  if (first == kExitSuccess && AnyCheckFailed()) first = kExitInternal;
  return first;
}
