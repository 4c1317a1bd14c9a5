/*
 * Simulates a playing sound card by counting bytes while the samples go into a WAV. CardWrite
 * stores samples and raises written, Drain moves played towards it by elapsed time, and
 * CardCanWrite offers the room left between the two. The callbacks in gOutModule share gCard with
 * the host's calls, under its lock. ResetCard comes before a play and FinishCard after it, while
 * CardOpen and CardClose may alternate in between on the same WAV.
 */
#include "play/sound_card.h"

#include <errno.h>
#include <limits.h>
#include <string.h>

#include "common/exit_code.h"
#include "common/messages.h"
#include "play/play_report.h"

// Constructing it leaves the lock uninitialised; InitializeCriticalSection has to run on it before
// ResetCard or a callback enters it.
Card gCard;

// At 44100 Hz stereo, 176400 bytes a second, 10 ms add 1764 bytes. played is a double so that
// short intervals do not lose their fractions of a byte.
void Drain() {
  auto now = std::chrono::steady_clock::now();
  if (gCard.fast) {
    gCard.played = static_cast<double>(gCard.written);
  } else if (!gCard.paused) {
    double seconds = std::chrono::duration<double>(now - gCard.lastDrain).count();
    gCard.played += seconds * static_cast<double>(gCard.bytesPerSecond);
    // Time spent with an empty buffer is not saved up against later writes, and BufferedBytes
    // cannot go negative.
    if (gCard.played > static_cast<double>(gCard.written))
      gCard.played = static_cast<double>(gCard.written);
  }
  // Moves on during a pause too, so the paused time is not counted as played after resuming.
  gCard.lastDrain = now;
}

// Rounds down and stops at INT_MAX. The first test also avoids a division by zero before an Open.
int BytesToMs(int64_t bytes) {
  if (gCard.bytesPerSecond <= 0 || bytes <= 0) return 0;
  int64_t ms = bytes * 1000 / gCard.bytesPerSecond;
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

void __cdecl CardConfig(HWND) {}
void __cdecl CardAbout(HWND) {}
void __cdecl CardInit() {}
void __cdecl CardQuit() {}

namespace {

// Dropping the fraction of played counts a partly played byte as still buffered: 100 written and
// 99.5 played leave 1.
int64_t BufferedBytes() {
  return gCard.written - static_cast<int64_t>(gCard.played);
}

// The WAV in the format of the first Open. Under the lock; false with writeError set.
bool OpenWav(int rate, int channels) {
  if (!OutputFileOpen(&gCard.file, gCard.outputPath.c_str())) {
    // EIO stands in for a zero errno, because a writeError of 0 means no failure.
    gCard.writeError = errno != 0 ? errno : EIO;
    return false;
  }
  gCard.fileOpen = true;
  if (!WavWriterBegin(&gCard.wav, &gCard.file, static_cast<uint32_t>(rate),
                      static_cast<uint16_t>(channels))) {
    gCard.writeError = gCard.file.writeError != 0 ? gCard.file.writeError : EIO;
    OutputFileClose(&gCard.file);
    gCard.fileOpen = false;
    return false;
  }
  return true;
}

// Returns the latency in ms, or -1 with the exit code for the host left in refusal.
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
  if (!gCard.fileOpen && !OpenWav(rate, channels)) {
    Say("cannot write %s: %s.", QuotedPath(gCard.outputPath, true).c_str(),
        strerror(gCard.writeError));
    gCard.refusal = kExitUnwritableOutput;
    return -1;
  }
  gCard.open = true;
  gCard.opened = true;
  gCard.rate = rate;
  gCard.channels = channels;
  gCard.bytesPerSecond = static_cast<int64_t>(rate) * channels * 2;
  // Dividing before multiplying by the frame size keeps whole frames: 11025 Hz stereo gives 5512
  // frames, 22048 bytes.
  gCard.bufferBytes = static_cast<int64_t>(rate) * kLatencyMs / 1000 * channels * 2;
  // Times count from this Open, so both counters restart; framesWritten runs on across Opens.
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
  // The counters and format stay, so CardProgress can still drain what was buffered.
  gCard.open = false;
}

// Native 16-bit samples, at any alignment, into the WAV.
bool PutSamples(const char* bytes, size_t samples) {
  int16_t aligned[2048];
  for (size_t done = 0; done < samples;) {
    const size_t n = samples - done < 2048 ? samples - done : 2048;
    memcpy(aligned, bytes + 2 * done, 2 * n);
    if (!WavWriterWrite(&gCard.wav, aligned, n)) return false;
    done += n;
  }
  return true;
}

// Samples of the output's channel count into the WAV of the first Open's count: a mono
// frame doubled, a stereo frame averaged, as kelvo-decode converts them.
bool PutInWavFormat(const char* buffer, size_t samples, uint32_t channels) {
  if (channels == gCard.wav.channels) return PutSamples(buffer, samples);
  int16_t converted[2048];
  size_t done = 0;
  while (done < samples) {
    size_t n = 0;
    if (channels == 1) {
      // Stops while a pair still fits: 1024 mono samples fill the block, and the outer loop writes
      // it and goes on.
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
        // The sum is formed in int, so two loud samples cannot overflow; 100 and 201 give 150.
        converted[n] = static_cast<int16_t>((l + r) / 2);
      }
      // Skips a left sample without its right one, which CardWrite reports but lets through. With
      // 3 samples, done would otherwise stay at 2 and the outer loop would not end.
      if (done + 1 >= samples) done = samples;
    }
    if (!WavWriterWrite(&gCard.wav, converted, n)) return false;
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
  // CardOpen admits only 1 or 2 channels, so this divisor is 2 or 4.
  int frameBytes = 2 * gCard.channels;
  if (bytes % frameBytes != 0) {
    Fail(kCheckWrite, "Write of %d bytes, not whole sample frames of %d bytes.", bytes, frameBytes);
  }
  // Charges the time up to now against the old bytes only; otherwise the new ones could count as
  // played before they arrived.
  Drain();
  size_t samples = static_cast<size_t>(bytes) / 2;
  // After a first error the WAV gets no more samples, but the counters advance and 0 is returned,
  // so the plug-in can play on. The first error is kept.
  if (gCard.writeError == 0 &&
      !PutInWavFormat(buffer, samples, static_cast<uint32_t>(gCard.channels))) {
    gCard.writeError = gCard.file.writeError != 0 ? gCard.file.writeError : EIO;
  }
  gCard.written += static_cast<int64_t>(samples) * 2;
  gCard.framesWritten += samples / static_cast<size_t>(gCard.channels);
  // With fast set, this marks the new bytes as played at once.
  Drain();
  return 0;
}

int __cdecl CardCanWrite() {
  Lock lock(&gCard.lock);
  if (!gCard.open) return 0;
  Drain();
  // The gate looks at written time, not played time: with gateMs at 2000 and 176400 bytes a
  // second, it shuts at 352800 bytes.
  if (gCard.gateMs >= 0 && BytesToMs(gCard.written) >= gCard.gateMs) return 0;
  int64_t free = gCard.bufferBytes - BufferedBytes();
  // CardWrite does not check for room, so more than bufferBytes can be waiting.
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
  // Settles the elapsed time under the old state before the flag changes; otherwise time played
  // before a pause would be lost.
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

// Needs no Drain, since playing does not change written.
int __cdecl CardGetWrittenTime() {
  Lock lock(&gCard.lock);
  if (!gCard.open) return 0;
  return BytesToMs(gCard.written);
}

char gCardDescription[] = "kelvo-play WAV writer";

} // namespace

// Entries are matched by position, so their order must follow the fields of Out_Module. Swapping
// two of the same signature, such as the two time functions, would still compile.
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
void FinishCard() {
  Lock lock(&gCard.lock);
  if (!gCard.fileOpen) return;
  // Cleared first, so a second call does nothing.
  gCard.fileOpen = false;
  bool patched = false;
  const bool finished = WavWriterFinish(&gCard.wav, &patched);
  // The close stands first in the condition so that it runs even when finishing failed. An earlier
  // writeError is not overwritten.
  if ((!OutputFileClose(&gCard.file) || !finished) && gCard.writeError == 0)
    gCard.writeError = gCard.file.writeError != 0 ? gCard.file.writeError : EIO;
}

// FinishCard has to run before this for an earlier play: with fileOpen cleared here, it would
// return without completing that WAV. fast, volume and pan keep their values.
void ResetCard(const std::string& output) {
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
  gCard.file = OutputFile();
  gCard.wav = WavWriter();
  gCard.fileOpen = false;
  gCard.framesWritten = 0;
  gCard.writeError = 0;
}

// Within one Open the sum only grows, so an unchanged value means neither writing nor playing
// moved on. A new Open starts it again from 0.
int64_t CardProgress() {
  Lock lock(&gCard.lock);
  Drain();
  return gCard.written + static_cast<int64_t>(gCard.played);
}
