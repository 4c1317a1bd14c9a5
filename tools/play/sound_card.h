// The sound card that kelvo-play gives the plug-in as its output module: it drains like a
// card in real time from a buffer of kLatencyMs (or at once with --fast) and writes what it
// is given to a WAV. Touched by the plug-in's decode thread and the main thread, always under
// its lock.
#ifndef KELVO_TOOLS_PLAY_SOUND_CARD_H
#define KELVO_TOOLS_PLAY_SOUND_CARD_H

#include <stdint.h>

#include <chrono>
#include <string>

#include "common/output_file.h"
#include "common/wav_writer.h"
#include "plugin/host_interface.h"

// The sound card's buffer: Open reports it as the latency.
constexpr int kLatencyMs = 500;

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
  OutputFile file; // the WAV, open from the first Open to FinishCard
  WavWriter wav;
  bool fileOpen = false;
  uint64_t framesWritten = 0; // over all Opens
  int writeError = 0;         // errno of a failed write or close
};

extern Card gCard;

struct Lock {
  explicit Lock(CRITICAL_SECTION* section) : section_(section) { EnterCriticalSection(section_); }
  ~Lock() { LeaveCriticalSection(section_); }
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;
  CRITICAL_SECTION* section_;
};

// The output module record handed to the plug-in.
extern Out_Module gOutModule;

// Plays out what the time since the last call allows. Under the lock.
void Drain();

// Milliseconds of the card's format in bytes, 0 before an Open.
int BytesToMs(int64_t bytes);

// Every play starts from a closed card with nothing written, into output.
void ResetCard(const std::string& output);

// Completes the WAV: its sizes filled in for what was written (on a seekable output).
void FinishCard();

// The progress the card has seen: changes while the plug-in writes or the card plays.
int64_t CardProgress();

#endif
