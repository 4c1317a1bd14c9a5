// Input files through libsndfile, with libsoxr for other rates.
#include "encode/input_file.h"

#include <sndfile.h>
#include <soxr.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Opens an audio file or standard input, turns away what the encoder does not take, and hands out
// interleaved float frames at 32, 44.1 or 48 kHz. InputFileOpen checks the format and creates a
// resampler only when the file has another rate. InputFileRead then reads straight into the
// caller's samples, or fills the handle's buffer and passes it through the resampler; both ways go
// through ReadFile, which counts frames to notice a short file. The end of input is kept in the
// handle from one call to the next.
constexpr uint32_t kReadFrames = 4096;

} // namespace

// Frames bufferStart to bufferEnd of the buffer still wait for the resampler. Without a resampler,
// reads bypass the buffer.
struct InputFile {
  EncodeMemory memory;
  SNDFILE* file;
  soxr_t resampler; // null at a supported rate
  InputFormat format;
  // Counted at the file rate, before resampling, so that it compares with the header's count.
  int64_t framesRead;
  float* buffer;        // kReadFrames frames at the file rate
  uint32_t bufferStart; // frames of it the resampler has taken
  uint32_t bufferEnd;
  // Set once a read gives no frames; flushed follows when the resampler, too, has nothing left to
  // give.
  bool ended;
  bool flushed;
};

namespace {

void Say(char* message, uint32_t bytes, const char* text) {
  if (message && bytes) std::snprintf(message, bytes, "%s", text);
}

bool SupportedSubtype(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
  case SF_FORMAT_PCM_16:
  case SF_FORMAT_PCM_24:
  case SF_FORMAT_PCM_32:
  case SF_FORMAT_FLOAT:
    return true;
  default:
    return false;
  }
}

bool SupportedContainer(int format) {
  switch (format & SF_FORMAT_TYPEMASK) {
  case SF_FORMAT_WAV:
  case SF_FORMAT_WAVEX:
  case SF_FORMAT_AIFF:
  case SF_FORMAT_FLAC:
    return true;
  default:
    return false;
  }
}

// libsndfile reads a cut file quietly, up to where it ends: only its log says that the audio
// chunk ("data" of WAV, "SSND" of AIFF) announced more bytes than the file holds, as
// "data : 705600 (should be 199956)". A size of 0 or of all ones (a stream written to a pipe)
// announces nothing.
bool Truncated(SNDFILE* file, long long* announced, long long* present) {
  char log[4096] = "";
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (const char* line = log; *line;) {
    const char* end = std::strchr(line, '\n');
    const size_t length = end ? static_cast<size_t>(end - line) : std::strlen(line);
    long long stated = 0;
    long long real = 0;
    char name[8] = "";
    // Longer lines are skipped, so that the copy and its terminating zero fit in 128 bytes.
    if (length < 120) {
      char copy[128];
      std::memcpy(copy, line, length);
      copy[length] = 0;
      // A result of 3 means the whole pattern matched, both numbers included; a line without the
      // "should be" part stops at 2.
      if (std::sscanf(copy, " %4s : %lld (should be %lld)", name, &stated, &real) == 3 &&
          (std::strcmp(name, "data") == 0 || std::strcmp(name, "SSND") == 0) && stated > real &&
          stated != 0 && stated < 0xFFFFFFF0LL) {
        *announced = stated;
        *present = real;
        return true;
      }
    }
    if (!end) break;
    line = end + 1;
  }
  return false;
}

} // namespace

int32_t InputNearestRate(int32_t fileRate) {
  const int32_t rates[3] = {32000, 44100, 48000};
  int32_t best = rates[0];
  double bestDistance = 1e30;
  for (int32_t rate : rates) {
    // The logarithm makes the distance one of ratio, not of hertz: 38000 is 6000 Hz from 32000 and
    // 6100 from 44100, but the ratios are 1.19 and 1.16, so 44100 wins.
    const double distance = std::fabs(std::log(static_cast<double>(fileRate) / rate));
    if (distance < bestDistance) {
      bestDistance = distance;
      best = rate;
    }
  }
  return best;
}

InputFile* InputFileOpen(const char* path, const EncodeMemory& memory, InputFormat* format,
                         char* message, uint32_t messageBytes) {
  SF_INFO info{};
  const bool standardInput = std::strcmp(path, "-") == 0;
  SNDFILE* file =
      standardInput ? sf_open_fd(STDIN_FILENO, SFM_READ, &info, 0) : sf_open(path, SFM_READ, &info);
  if (!file) {
    char text[512];
    std::snprintf(text, sizeof text, "cannot read %s: %s", standardInput ? "standard input" : path,
                  sf_strerror(nullptr));
    Say(message, messageBytes, text);
    return nullptr;
  }
  // Stays empty while the file is acceptable; the first check that fails fills it, and the log is
  // searched only when the format checks have passed.
  char why[128] = "";
  if (!SupportedContainer(info.format)) {
    std::snprintf(why, sizeof why, "not a WAV, AIFF or FLAC file");
  } else if (!SupportedSubtype(info.format)) {
    std::snprintf(why, sizeof why,
                  "unsupported sample format (16, 24 or 32-bit integer, or 32-bit float)");
  } else if (info.channels != 1 && info.channels != 2) {
    std::snprintf(why, sizeof why, "%d channels: only mono and stereo are supported",
                  info.channels);
  } else if (info.samplerate < 8000 || info.samplerate > 192000) {
    std::snprintf(why, sizeof why, "unsupported sampling rate %d Hz (8 to 192 kHz)",
                  info.samplerate);
  }
  long long announced = 0;
  long long present = 0;
  if (!why[0] && Truncated(file, &announced, &present)) {
    std::snprintf(why, sizeof why,
                  "the file is truncated: its header announces %lld bytes of audio, %lld are "
                  "there",
                  announced, present);
  }
  if (why[0]) {
    char text[640];
    std::snprintf(text, sizeof text, "%s: %s", standardInput ? "standard input" : path, why);
    Say(message, messageBytes, text);
    sf_close(file);
    return nullptr;
  }

  auto* input = static_cast<InputFile*>(memory.alloc(sizeof(InputFile)));
  float* buffer = EncodeAllocate<float>(memory, static_cast<size_t>(kReadFrames) * 2);
  // The handle is not filled in yet, so each piece is released by hand here; later failures can
  // leave that to InputFileClose.
  if (!input || !buffer) {
    EncodeRelease(memory, input);
    EncodeRelease(memory, buffer);
    sf_close(file);
    Say(message, messageBytes, "out of memory");
    return nullptr;
  }
  *input = InputFile{};
  input->memory = memory;
  input->file = file;
  input->buffer = buffer;
  input->format.fileRate = info.samplerate;
  input->format.rate = InputNearestRate(info.samplerate);
  input->format.channels = info.channels;
  // A WAV written to a pipe states the largest size it can: its length is not known.
  const int width = (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16   ? 2
                    : (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24 ? 3
                                                                            : 4;
  // The sample bytes the frame count amounts to. For 16-bit stereo, 1073741823 frames make
  // 4294967292 bytes, which is over the 0xFFFF0000 limit, so the length becomes -1 and ReadFile's
  // truncation check is off.
  const long long stated = static_cast<long long>(info.frames) * info.channels * width;
  const bool unknown = info.frames == SF_COUNT_MAX || stated >= 0xFFFF0000LL;
  input->format.frames = unknown ? -1 : info.frames;
  if (input->format.rate != info.samplerate) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    input->resampler =
        soxr_create(info.samplerate, input->format.rate, static_cast<unsigned>(info.channels),
                    &error, &io, &quality, nullptr);
    if (error || !input->resampler) {
      // The handle was zeroed before it was filled, so closing it also works when the resampler is
      // still null.
      InputFileClose(input);
      Say(message, messageBytes, "cannot create the resampler");
      return nullptr;
    }
  }
  *format = input->format;
  return input;
}

void InputFileClose(InputFile* input) {
  if (!input) return;
  if (input->file) sf_close(input->file);
  if (input->resampler) soxr_delete(input->resampler);
  // Copied out first, because the handle that holds the release function is itself released last.
  const EncodeMemory memory = input->memory;
  EncodeRelease(memory, input->buffer);
  memory.release(input);
}

namespace {

// Up to capacity frames straight from the file; *frames 0 at its end.
InputResult ReadFile(InputFile* input, float* samples, uint32_t capacity, uint32_t* frames,
                     char* message, uint32_t messageBytes) {
  *frames = 0;
  const sf_count_t got = sf_readf_float(input->file, samples, capacity);
  // The error state is checked as well as the count, so an error that comes with some frames also
  // fails the read.
  if (got < 0 || sf_error(input->file) != SF_ERR_NO_ERROR) {
    char text[512];
    std::snprintf(text, sizeof text, "read error: %s", sf_strerror(input->file));
    Say(message, messageBytes, text);
    return kInputReadFailed;
  }
  input->framesRead += got;
  *frames = static_cast<uint32_t>(got);
  // libsndfile ends a cut file quietly: the header's frame count tells.
  if (got == 0 && input->format.frames >= 0 && input->framesRead < input->format.frames) {
    char text[512];
    std::snprintf(text, sizeof text, "the file is truncated: %lld of %lld sample frames are there",
                  static_cast<long long>(input->framesRead),
                  static_cast<long long>(input->format.frames));
    Say(message, messageBytes, text);
    return kInputTruncated;
  }
  return kInputOk;
}

} // namespace

// capacity counts frames, so samples needs room for capacity times the channel count, and it must
// be above 0, since a read of no frames is taken as the end.
InputResult InputFileRead(InputFile* input, float* samples, uint32_t capacity, uint32_t* frames,
                          char* message, uint32_t messageBytes) {
  *frames = 0;
  if (!input->resampler) {
    // The end is remembered, so later calls return it without touching the file again.
    if (input->ended) return kInputEnd;
    const InputResult r = ReadFile(input, samples, capacity, frames, message, messageBytes);
    if (r != kInputOk) return r;
    if (*frames == 0) input->ended = true;
    return *frames ? kInputOk : kInputEnd;
  }
  const size_t channels = static_cast<size_t>(input->format.channels);
  // The resampler can take input and give nothing yet, so this repeats until there is output, the
  // end or a failure.
  while (*frames == 0) {
    if (input->flushed) return kInputEnd;
    // The buffer is refilled only once the resampler has taken all of it; a refill before that
    // would overwrite waiting frames.
    if (!input->ended && input->bufferStart == input->bufferEnd) {
      uint32_t read = 0;
      const InputResult r =
          ReadFile(input, input->buffer, kReadFrames, &read, message, messageBytes);
      if (r != kInputOk) return r;
      input->bufferStart = 0;
      input->bufferEnd = read;
      // Both buffer positions are 0 by now, so the draining calls below pass a length of 0 with
      // the null input.
      if (read == 0) input->ended = true;
    }
    size_t done = 0;
    size_t made = 0;
    // After the end a null input drains what the resampler holds.
    const float* from = input->ended ? nullptr : input->buffer + input->bufferStart * channels;
    if (soxr_process(input->resampler, from, input->bufferEnd - input->bufferStart, &done, samples,
                     capacity, &made)) {
      Say(message, messageBytes, "the resampler failed");
      return kInputResampleFailed;
    }
    // The resampler may take only part of what it is offered when samples fills up: from 8 to 32
    // kHz, 4096 frames make about 16384, and a smaller capacity leaves the rest for the next call.
    input->bufferStart += static_cast<uint32_t>(done);
    *frames = static_cast<uint32_t>(made);
    // Draining can take several calls; only one that gives nothing after the end marks it done,
    // and the next pass of the loop returns kInputEnd.
    if (input->ended && made == 0) input->flushed = true;
  }
  return kInputOk;
}
