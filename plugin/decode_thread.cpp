// The plug-in's decode thread: pulls blocks of samples out of the stream, hands them to the
// host's visualisation and DSP, and writes them to the output no faster than it takes them.
// Seeks, the end of the stream, changes of the sampling rate and the host's equaliser are
// handled here too.
#include <cstring>

#include "plugin/playback_state.h"

namespace {

// What the thread keeps between passes of its loop.
struct Worker {
  // Room for a block of the stream and a DSP that doubles it.
  int16_t pcm[2 * STREAM_MAX_FRAME_VALUES];
  int pendingBytes;    // of the block waiting to be written
  int writtenBytes;    // of it, written so far
  int64_t blockFrames; // stream sample frames in the block
  bool draining;       // the stream has ended; the output plays out what it has

  int rate; // the output as it is open
  int channels;
  // The stream time: milliseconds up to the start of the current stretch of one rate, and the
  // sample frames written in it since.
  int64_t stretchStartMs;
  int64_t stretchFrames;
  uint64_t bitrateSum;
  uint64_t blocks;
  uint32_t equaliserGeneration; // the host's equaliser last handed to the stream
};

int64_t StretchMs(const Worker& w) {
  return w.stretchStartMs + (w.rate > 0 ? w.stretchFrames * 1000 / w.rate : 0);
}

void StartStretch(Worker* w, int64_t startMs) {
  w->stretchStartMs = startMs;
  w->stretchFrames = 0;
  gPlayback.writtenEndMs.store(startMs);
}

bool StopOrSeekWaiting() {
  return gPlayback.stopRequested.load() != 0 || gPlayback.seekTargetMs.load() >= 0;
}

// The seek: the stream moves to the sample, the output drops what it holds, and the clock
// starts again at the target.
void ApplySeek(Worker* w, int32_t targetMs) {
  const int64_t sample = int64_t{targetMs} * w->rate / 1000;
  EnterCriticalSection(&gPlayback.lock);
  if (gPlayback.stream != nullptr) StreamSeek(gPlayback.stream, sample);
  LeaveCriticalSection(&gPlayback.lock);
  gModule.outMod->Flush(targetMs);
  w->pendingBytes = w->writtenBytes = 0;
  w->draining = false;
  const int64_t startMs = w->rate > 0 ? sample * 1000 / w->rate : 0;
  StartStretch(w, startMs);
  gPlayback.reportedMs.store(static_cast<int32_t>(startMs));
}

// A new sampling rate: what was written plays out, then the output opens at the new format.
// Returns false when it cannot, or when a stop or seek came first.
bool Reopen(Worker* w, int rate, int channels) {
  while (gModule.outMod->IsPlaying()) {
    if (StopOrSeekWaiting()) return false;
    Sleep(10);
  }
  const int64_t clock = StretchMs(*w);
  gModule.outMod->Close();
  gModule.SAVSADeInit();
  const int latency = gModule.outMod->Open(rate, channels, 16, 0, 0);
  if (latency < 0) return false;
  w->rate = rate;
  w->channels = channels;
  gPlayback.sampleRate.store(rate);
  gModule.SAVSAInit(latency, rate);
  gModule.VSASetInfo(rate, channels);
  gModule.outMod->SetVolume(-666);
  StartStretch(w, clock);
  return true;
}

// A channel count other than the output's: mono doubled, stereo averaged, in place.
void ConvertChannels(int16_t* samples, int64_t frames, int from, int to) {
  if (from == 1 && to == 2) {
    for (int64_t i = frames; i-- > 0;) {
      samples[2 * i + 1] = samples[i];
      samples[2 * i] = samples[i];
    }
  } else if (from == 2 && to == 1) {
    for (int64_t i = 0; i < frames; ++i)
      samples[i] = static_cast<int16_t>((samples[2 * i] + samples[2 * i + 1]) / 2);
  }
}

enum class Decoded { kBlock, kNothing, kEnd };

// One block out of the stream into w->pcm, on to the visualisation and the DSP.
Decoded DecodeBlock(Worker* w) {
  const int16_t* samples = nullptr;
  uint32_t count = 0;
  StreamInfo info = {};
  EnterCriticalSection(&gPlayback.lock);
  // A new equaliser from the host applies from this frame on.
  if (gPlayback.stream != nullptr && w->equaliserGeneration != gPlayback.equaliserGeneration) {
    StreamSetEqualiser(gPlayback.stream, &gPlayback.equaliser);
    w->equaliserGeneration = gPlayback.equaliserGeneration;
  }
  int result = gPlayback.stream != nullptr ? StreamDecode(gPlayback.stream, &samples, &count)
                                           : STREAM_END_OF_DATA;
  if (result == STREAM_OK) {
    StreamGetFrameInfo(gPlayback.stream, &info);
    std::memcpy(w->pcm, samples, count * sizeof(int16_t));
  }
  LeaveCriticalSection(&gPlayback.lock);
  if (result == STREAM_FRAME_LOST) return Decoded::kNothing; // a damaged frame: go on
  if (result != STREAM_OK || info.channels < 1 || info.sampleRate <= 0) return Decoded::kEnd;

  if (info.sampleRate != w->rate && !Reopen(w, info.sampleRate, info.channels)) {
    return StopOrSeekWaiting() ? Decoded::kNothing : Decoded::kEnd;
  }
  const int64_t frames = count / static_cast<uint32_t>(info.channels);
  if (info.channels != w->channels) ConvertChannels(w->pcm, frames, info.channels, w->channels);

  w->bitrateSum += static_cast<uint64_t>(info.bitrate > 0 ? info.bitrate : 0);
  ++w->blocks;
  gModule.SetInfo(static_cast<int>(w->bitrateSum / w->blocks), w->rate / 1000, w->channels, 1);
  // The timestamp marks the end of the block's audio on the stream's clock.
  const int timestamp = static_cast<int>(StretchMs(*w) + frames * 1000 / w->rate);
  gModule.SAAddPCMData(w->pcm, w->channels, 16, timestamp);
  gModule.VSAAddPCMData(w->pcm, w->channels, 16, timestamp);

  int64_t outFrames = frames;
  if (gModule.dsp_isactive()) {
    outFrames = gModule.dsp_dosamples(w->pcm, static_cast<int>(frames), 16, w->channels, w->rate);
    const int64_t room = static_cast<int64_t>(sizeof w->pcm) / (2 * w->channels);
    if (outFrames < 0) outFrames = 0;
    if (outFrames > room) outFrames = room; // a DSP may not return more than there is room for
  }
  w->pendingBytes = static_cast<int>(outFrames * w->channels * 2);
  w->writtenBytes = 0;
  w->blockFrames = frames;
  return Decoded::kBlock;
}

// Writes as much of the pending block as the output takes now, in whole sample frames and at
// most the host's limit per Write. Returns false when it took nothing.
bool WritePending(Worker* w) {
  const int frameBytes = 2 * w->channels;
  int chunk = w->pendingBytes - w->writtenBytes;
  if (chunk > kLargestWriteBytes) chunk = kLargestWriteBytes;
  const int room = gModule.outMod->CanWrite();
  if (chunk > room) chunk = room;
  chunk -= chunk % frameBytes;
  if (chunk <= 0) return false;
  char* bytes = reinterpret_cast<char*>(w->pcm) + w->writtenBytes;
  if (gModule.outMod->Write(bytes, chunk) != 0) return false; // refused: the block stays
  const int64_t before = int64_t{w->writtenBytes} * w->blockFrames / w->pendingBytes;
  w->writtenBytes += chunk;
  const int64_t after = int64_t{w->writtenBytes} * w->blockFrames / w->pendingBytes;
  w->stretchFrames += after - before;
  gPlayback.writtenEndMs.store(StretchMs(*w));
  return true;
}

} // namespace

DWORD WINAPI DecodeThread(LPVOID) {
  static_assert(sizeof(Worker::pcm) >= 2 * STREAM_MAX_FRAME_VALUES * sizeof(int16_t),
                "room for a doubling DSP");
  Worker worker = {};
  Worker* w = &worker;
  w->rate = gPlayback.sampleRate.load();
  w->channels = 0;
  EnterCriticalSection(&gPlayback.lock);
  if (gPlayback.stream != nullptr) {
    StreamProperties properties;
    StreamGetProperties(gPlayback.stream, &properties);
    w->channels = properties.channels;
  }
  LeaveCriticalSection(&gPlayback.lock);
  StartStretch(w, 0);

  while (!gPlayback.stopRequested.load()) {
    int32_t target = gPlayback.seekTargetMs.load();
    if (target >= 0) {
      // The target stays visible to GetOutputTime until the seek is done; a newer one that
      // arrived meanwhile is taken on the next pass.
      ApplySeek(w, target);
      gPlayback.seekTargetMs.compare_exchange_strong(target, -1);
    } else if (gPlayback.paused.load()) {
      Sleep(20);
    } else if (w->writtenBytes < w->pendingBytes) {
      if (!WritePending(w)) Sleep(10);
    } else if (w->draining) {
      gModule.outMod->CanWrite();
      if (!gModule.outMod->IsPlaying()) {
        PostMessageA(gModule.hMainWindow, WM_WA_MPEG_EOF, 0, 0);
        break;
      }
      Sleep(10);
    } else if (DecodeBlock(w) == Decoded::kEnd) {
      w->draining = true;
    }
  }
  gPlayback.threadDone.store(1);
  return 0;
}
