// The worker thread and the hand-over of its frames. Locking: the counts below the lock are
// read and written under it; the ring is written by the caller only where AnalysisWorkerMakeRoom
// allows, and a slot by the worker only between the caller's taking it and the frame's being
// published as done.
#include "encode/analysis_worker.h"

#include <pthread.h>

#include <cstring>

#include "encode/muxed_stream.h"

namespace {

// Frames analysed ahead of the muxer at most: lame's lag behind the input is a few frames.
constexpr uint32_t kSlots = 16;

} // namespace

struct AnalysisWorker {
  EncodeMemory memory;
  EnhancementAnalyser* analyser;
  const float* history;
  uint32_t ringFrames;
  int32_t channels;
  EncoderAlignment alignment;
  float* window; // the block being analysed
  bool threaded;
  pthread_t thread;
  pthread_mutex_t lock;
  pthread_cond_t workerWake; // input, a request, a free slot, or stop
  pthread_cond_t callerWake; // a frame done, or the worker idle

  // Under the lock:
  int64_t available; // input frames in the ring
  bool ended;
  int64_t requested; // frames the muxer has asked for
  int64_t done;      // frames analysed
  int64_t taken;     // frames handed to the muxer
  bool working;      // the worker reads the ring (frame done's block)
  bool stop;
  uint32_t length[kSlots];
  uint8_t bytes[kSlots][kMaxEnhancementBytes];
};

namespace {

// Frame k's block from the ring holding input frames 0 .. available - 1: zeros before the
// input and from available on. 0 when the ring no longer holds the block's start.
uint32_t Analyse(AnalysisWorker* w, int64_t k, int64_t available, uint8_t* out) {
  const int64_t first = AnalysisBlockStart(&w->alignment, k);
  if (first + static_cast<int64_t>(w->ringFrames) < available) return 0;
  const uint32_t channels = static_cast<uint32_t>(w->channels);
  for (uint32_t i = 0; i < kEnhancementBlock; ++i) {
    const int64_t at = first + i;
    float* to = w->window + i * channels;
    if (at < 0 || at >= available) {
      for (uint32_t c = 0; c < channels; ++c)
        to[c] = 0.0f;
    } else {
      const float* from = w->history + static_cast<size_t>(at % w->ringFrames) * channels;
      for (uint32_t c = 0; c < channels; ++c)
        to[c] = from[c];
    }
  }
  return EnhancementAnalyseFrame(w->analyser, w->window, out, kMaxEnhancementBytes);
}

// Whether the worker may analyse frame k now with the same input the muxer's request sees:
// the input holds its whole block, or no more input comes before the request (it has been
// made, or the input has ended); and a slot is free.
bool Ready(const AnalysisWorker* w, int64_t k) {
  if (k - w->taken >= static_cast<int64_t>(kSlots)) return false;
  const int64_t end = AnalysisBlockStart(&w->alignment, k) + kEnhancementBlock;
  return w->ended || w->requested > k || end <= w->available;
}

void* Run(void* argument) {
  auto* w = static_cast<AnalysisWorker*>(argument);
  pthread_mutex_lock(&w->lock);
  for (;;) {
    while (!w->stop && !Ready(w, w->done))
      pthread_cond_wait(&w->workerWake, &w->lock);
    if (w->stop) break;
    const int64_t k = w->done;
    const int64_t available = w->available;
    w->working = true;
    pthread_mutex_unlock(&w->lock);
    const uint32_t slot = static_cast<uint32_t>(k % kSlots);
    const uint32_t n = Analyse(w, k, available, w->bytes[slot]);
    pthread_mutex_lock(&w->lock);
    w->length[slot] = n;
    w->done = k + 1;
    w->working = false;
    pthread_cond_signal(&w->callerWake);
  }
  pthread_mutex_unlock(&w->lock);
  return nullptr;
}

// The input's news, for a worker that may be waiting for it. (Only the caller writes these
// two, so it may read them without the lock.)
void TellInput(AnalysisWorker* w, int64_t available, bool ended) {
  if (w->threaded) pthread_mutex_lock(&w->lock);
  w->available = available;
  w->ended = ended;
  if (w->threaded) {
    pthread_cond_signal(&w->workerWake);
    pthread_mutex_unlock(&w->lock);
  }
}

} // namespace

AnalysisWorker* AnalysisWorkerCreate(const EncodeMemory& memory, EnhancementAnalyser* analyser,
                                     const float* history, uint32_t ringFrames, int32_t channels,
                                     const EncoderAlignment& alignment, bool threaded) {
  // The ring must hold a block and a chunk of input beside it (see AnalysisWorkerMakeRoom).
  if (!analyser || !history || ringFrames < 4 * kEnhancementBlock || channels < 1 || channels > 2) {
    return nullptr;
  }
  auto* w = static_cast<AnalysisWorker*>(memory.alloc(sizeof(AnalysisWorker)));
  if (!w) return nullptr;
  std::memset(static_cast<void*>(w), 0, sizeof *w);
  w->memory = memory;
  w->analyser = analyser;
  w->history = history;
  w->ringFrames = ringFrames;
  w->channels = channels;
  w->alignment = alignment;
  w->window = EncodeAllocate<float>(memory, kEnhancementBlock * static_cast<size_t>(channels));
  if (!w->window) {
    memory.release(w);
    return nullptr;
  }
  if (threaded) {
    pthread_mutex_init(&w->lock, nullptr);
    pthread_cond_init(&w->workerWake, nullptr);
    pthread_cond_init(&w->callerWake, nullptr);
    w->threaded = pthread_create(&w->thread, nullptr, Run, w) == 0;
    if (!w->threaded) {
      // No thread to be had: the analysis runs inline, as it would have.
      pthread_cond_destroy(&w->callerWake);
      pthread_cond_destroy(&w->workerWake);
      pthread_mutex_destroy(&w->lock);
    }
  }
  return w;
}

void AnalysisWorkerDestroy(AnalysisWorker* w) {
  if (!w) return;
  if (w->threaded) {
    pthread_mutex_lock(&w->lock);
    w->stop = true;
    pthread_cond_signal(&w->workerWake);
    pthread_mutex_unlock(&w->lock);
    pthread_join(w->thread, nullptr);
    pthread_cond_destroy(&w->callerWake);
    pthread_cond_destroy(&w->workerWake);
    pthread_mutex_destroy(&w->lock);
  }
  const EncodeMemory memory = w->memory;
  EncodeRelease(memory, w->window);
  memory.release(w);
}

void AnalysisWorkerMakeRoom(AnalysisWorker* w, uint32_t frames) {
  if (!w->threaded) return;
  pthread_mutex_lock(&w->lock);
  // While the worker reads (or is about to read) frame done's block, the ring keeps it. An
  // idle worker waits for input (its block is then near the ring's end, far from what is
  // written) or for the muxer (which lags so far behind that its block is lost: the frame
  // fails, as it would inline), so the caller need not wait for it.
  for (;;) {
    const int64_t keepFrom = AnalysisBlockStart(&w->alignment, w->done);
    const bool reading = w->working || Ready(w, w->done);
    if (!reading || w->available + frames <= keepFrom + static_cast<int64_t>(w->ringFrames)) break;
    pthread_cond_wait(&w->callerWake, &w->lock);
  }
  pthread_mutex_unlock(&w->lock);
}

void AnalysisWorkerInput(AnalysisWorker* w, int64_t available) {
  TellInput(w, available, w->ended);
}

void AnalysisWorkerEnd(AnalysisWorker* w) {
  TellInput(w, w->available, true);
}

uint32_t AnalysisWorkerTake(AnalysisWorker* w, int64_t frame, uint8_t* out, uint32_t capacity) {
  uint32_t n = 0;
  if (!w->threaded) {
    if (frame != w->taken) return 0;
    n = Analyse(w, frame, w->available, w->bytes[0]);
    w->done = w->taken = frame + 1;
    if (n > capacity) return 0;
    std::memcpy(out, w->bytes[0], n);
    return n;
  }
  pthread_mutex_lock(&w->lock);
  if (frame == w->taken) {
    if (w->requested <= frame) {
      w->requested = frame + 1;
      pthread_cond_signal(&w->workerWake);
    }
    while (w->done <= frame)
      pthread_cond_wait(&w->callerWake, &w->lock);
    const uint32_t slot = static_cast<uint32_t>(frame % kSlots);
    n = w->length[slot] <= capacity ? w->length[slot] : 0;
    std::memcpy(out, w->bytes[slot], n);
    w->taken = frame + 1;
    pthread_cond_signal(&w->workerWake);
  }
  pthread_mutex_unlock(&w->lock);
  return n;
}
