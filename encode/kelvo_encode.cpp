// The encoder handle: input history for the analysis, the half-rate resampler, lame, the
// frame reader, the analyser and the re-packing muxer, in that order of the data.
#include "encode/kelvo_encode.h"

#include <lame/lame.h>
#include <soxr.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "core/frame_header.h"
#include "encode/analysis_worker.h"
#include "encode/encode_memory.h"
#include "encode/encoder_alignment.h"
#include "encode/enhancement_analysis.h"
#include "encode/muxed_stream.h"

namespace {

constexpr uint32_t kMagic = 0x6B656E63u;
// Input frames handed on at a time; lame's output for them fits kLameBufferBytes.
constexpr uint32_t kChunkFrames = 1152;
constexpr uint32_t kLameBufferBytes = kChunkFrames * 5 / 4 + 7200;
// Input kept for the analysis: far more than lame's delay and reservoir lag behind the input.
constexpr uint32_t kHistoryFrames = 1u << 17;

void Quiet(const char*, va_list) {}

} // namespace

struct KelvoEncoder {
  uint32_t magic;
  EncodeMemory memory;
  KelvoEncodeSettings settings;
  int32_t inputRate;
  int32_t inputChannels;
  int32_t baseChannels;
  int32_t rateFactor; // 2 for the half-rate base, else 1
  KelvoEncodeWrite write;
  void* writeUser;
  int32_t failure; // the first failure, reported again by every later call
  bool finished;

  lame_t lame;
  soxr_t resampler; // null for the full-rate base
  MuxedStream stream;
  EnhancementAnalyser* analyser;
  AnalysisWorker* worker; // runs the analyser on its own thread
  EncoderAlignment alignment;

  float* history;        // kHistoryFrames base-channel frames, a ring by absolute input index
  int64_t historyFrames; // frames ever written to it
  float* left;           // one chunk per channel for lame
  float* right;
  float* resampled; // one chunk at the stream rate, interleaved
  uint8_t* lameBuffer;
  int64_t baseSamples; // sample frames given to lame, at the stream rate
  bool ownInfoFrame;   // lame writes none at this bit rate: the encoder makes it
};

namespace {

int32_t Fail(KelvoEncoder* e, int32_t result) {
  if (e->failure == KELVO_ENCODE_OK) e->failure = result;
  return e->failure;
}

bool Valid(const KelvoEncoder* e) {
  return e != nullptr && e->magic == kMagic;
}

// The stream's source of enhancement bytes: the analysis of the frame's block.
uint32_t AnalyseFrame(void* user, int64_t frame, uint8_t* out, uint32_t capacity) {
  auto* e = static_cast<KelvoEncoder*>(user);
  return AnalysisWorkerTake(e->worker, frame, out, capacity);
}

int32_t TakeLameBytes(KelvoEncoder* e, int bytes) {
  if (bytes < 0) return Fail(e, KELVO_ENCODE_BASE_FAILED);
  const int32_t r = MuxedStreamPush(&e->stream, e->lameBuffer, static_cast<uint32_t>(bytes));
  return r == KELVO_ENCODE_OK ? r : Fail(e, r);
}

// frames interleaved frames at the stream rate to lame.
int32_t EncodeBase(KelvoEncoder* e, const float* samples, uint32_t frames) {
  const uint32_t channels = static_cast<uint32_t>(e->inputChannels);
  for (uint32_t i = 0; i < frames; ++i) {
    e->left[i] = samples[i * channels];
    e->right[i] = samples[i * channels + channels - 1];
  }
  e->baseSamples += frames;
  const int bytes =
      lame_encode_buffer_ieee_float(e->lame, e->left, e->right, static_cast<int>(frames),
                                    e->lameBuffer, static_cast<int>(kLameBufferBytes));
  return TakeLameBytes(e, bytes);
}

int32_t Resample(KelvoEncoder* e, const float* samples, uint32_t frames) {
  if (!e->resampler) return EncodeBase(e, samples, frames);
  const size_t channels = static_cast<size_t>(e->inputChannels);
  size_t taken = 0;
  // A null input tells the resampler the input has ended: it gives what it still holds.
  for (;;) {
    if (samples && taken == frames) return KELVO_ENCODE_OK;
    size_t done = 0;
    size_t made = 0;
    const float* from = samples ? samples + taken * channels : nullptr;
    if (soxr_process(e->resampler, from, samples ? frames - taken : 0, &done, e->resampled,
                     kChunkFrames, &made)) {
      return Fail(e, KELVO_ENCODE_RESAMPLER_FAILED);
    }
    taken += done;
    if (made == 0 && (!samples || done == 0)) {
      return samples ? Fail(e, KELVO_ENCODE_RESAMPLER_FAILED) : KELVO_ENCODE_OK;
    }
    const int32_t r = EncodeBase(e, e->resampled, static_cast<uint32_t>(made));
    if (r != KELVO_ENCODE_OK) return r;
  }
}

void Remember(KelvoEncoder* e, const float* samples, uint32_t frames) {
  const uint32_t in = static_cast<uint32_t>(e->inputChannels);
  const uint32_t out = static_cast<uint32_t>(e->baseChannels);
  for (uint32_t i = 0; i < frames; ++i) {
    float* to = e->history + static_cast<size_t>(e->historyFrames % kHistoryFrames) * out;
    const float* from = samples + i * in;
    if (out == in) {
      for (uint32_t c = 0; c < in; ++c)
        to[c] = from[c];
    } else {
      // The analysis hears the mix lame encodes.
      to[0] = 0.5f * (from[0] + from[1]);
    }
    ++e->historyFrames;
  }
}

int32_t ConfigureLame(KelvoEncoder* e) {
  const KelvoEncodeSettings& s = e->settings;
  lame_t lame = e->lame;
  const int streamRate = e->inputRate / e->rateFactor;
  lame_set_errorf(lame, Quiet);
  lame_set_debugf(lame, Quiet);
  lame_set_msgf(lame, Quiet);
  lame_set_num_channels(lame, e->inputChannels);
  lame_set_in_samplerate(lame, streamRate);
  lame_set_out_samplerate(lame, streamRate);
  lame_set_bWriteVbrTag(lame, 1);
  lame_set_lowpassfreq(lame, BaseLowpassHz(e->inputRate, e->rateFactor));
  const int32_t width = BaseLowpassWidthHz(e->inputRate, e->rateFactor);
  if (width > 0) lame_set_lowpasswidth(lame, width);
  if (s.rewrap) lame_set_disable_reservoir(lame, 1);
  if (s.quality >= 0) lame_set_quality(lame, s.quality);
  MPEG_mode mode = e->inputChannels == 1 ? MONO : JOINT_STEREO;
  if (s.channelMode == KELVO_ENCODE_MODE_MONO) mode = MONO;
  if (s.channelMode == KELVO_ENCODE_MODE_STEREO) mode = STEREO;
  if (s.channelMode == KELVO_ENCODE_MODE_JOINT) mode = JOINT_STEREO;
  if (e->inputChannels == 1 && mode != MONO) return KELVO_ENCODE_BAD_SETTINGS;
  lame_set_mode(lame, mode);
  const int bitrate = s.bitrate > 0 ? s.bitrate : (e->rateFactor == 2 ? 64 : 128);
  // The muxer raises a frame that cannot take its enhancement bytes: VBR and ABR stay below
  // the top bit rates, so that a frame lame made at its highest and whose reservoir is spent
  // can still grow by the most a Layer III frame's enhancement frames take (3 x 63 bytes:
  // 48 kbit/s at 22.05 kHz, 64 kbit/s at 48 kHz).
  const int highest = e->rateFactor == 2 ? 112 : 256;
  switch (s.bitrateMode) {
  case KELVO_ENCODE_CBR:
    lame_set_VBR(lame, vbr_off);
    lame_set_brate(lame, bitrate);
    break;
  case KELVO_ENCODE_ABR:
    lame_set_VBR(lame, vbr_abr);
    lame_set_VBR_mean_bitrate_kbps(lame, bitrate);
    lame_set_VBR_max_bitrate_kbps(lame, highest);
    break;
  case KELVO_ENCODE_VBR:
    lame_set_VBR(lame, vbr_default);
    lame_set_VBR_quality(lame, static_cast<float>(s.vbrQuality));
    lame_set_VBR_max_bitrate_kbps(lame, highest);
    break;
  default:
    return KELVO_ENCODE_BAD_SETTINGS;
  }
  if (lame_init_params(lame) < 0) return KELVO_ENCODE_BAD_SETTINGS;
  const int cbrHighest = e->rateFactor == 2 ? 144 : 256;
  if (s.bitrateMode == KELVO_ENCODE_CBR && lame_get_brate(lame) > cbrHighest) {
    return KELVO_ENCODE_NO_HEADROOM;
  }
  // lame may choose another rate or version than asked for (a bit rate the rate has not).
  if (lame_get_out_samplerate(lame) != streamRate) return KELVO_ENCODE_BAD_SETTINGS;
  return KELVO_ENCODE_OK;
}

// Whether lame writes its info frame: it leaves it out when the tag (156 bytes after the side
// information) does not fit the frame, which has the stream's rate for CBR and 128 (MPEG-1) or
// 64 kbit/s (MPEG-2) for VBR and ABR.
bool LameWritesInfoFrame(const KelvoEncoder* e) {
  const bool mpeg1 = e->rateFactor == 1;
  const int kbps = lame_get_VBR(e->lame) == vbr_off ? lame_get_brate(e->lame) : (mpeg1 ? 128 : 64);
  const uint32_t side = mpeg1 ? (e->baseChannels == 1 ? 17 : 32) : (e->baseChannels == 1 ? 9 : 17);
  const uint32_t frame =
      FrameHeaderFrameBytes(mpeg1 ? 10 : 20, kbps, lame_get_out_samplerate(e->lame), 0);
  return frame >= 4 + side + 156;
}

// The info frame where lame writes none (CBR at rates whose frames cannot hold its tag): a
// frame of the lowest bit rate that holds the Xing fields and the LAME extension, in lame's
// layout, with lame's delay and its padding. Its counts and checksums come at the end, as for
// lame's own. Returns its length, 0 when none fits.
uint32_t MakeInfoFrame(const KelvoEncoder* e, int64_t frames, uint8_t* out, uint32_t capacity) {
  const bool mpeg1 = e->rateFactor == 1;
  const int32_t rate = lame_get_out_samplerate(e->lame);
  const uint32_t side = mpeg1 ? (e->baseChannels == 1 ? 17 : 32) : (e->baseChannels == 1 ? 9 : 17);
  const uint32_t rates[3] = {44100, 48000, 32000};
  uint32_t rateIndex = 0;
  for (uint32_t i = 0; i < 3; ++i)
    if (rates[i] / (mpeg1 ? 1 : 2) == static_cast<uint32_t>(rate)) rateIndex = i;
  // Mode bits: lame's MPEG_mode numbers them as the header does.
  const uint32_t mode = static_cast<uint32_t>(lame_get_mode(e->lame)) & 3u;
  const uint32_t base =
      0xFFE00000u | (mpeg1 ? 3u : 2u) << 19 | 1u << 17 | 1u << 16 | rateIndex << 10 | mode << 6;
  for (uint32_t index = 1; index < 15; ++index) {
    const uint32_t header = base | index << 12;
    FrameHeaderFields fields{};
    if (!FrameHeaderParse(header, &fields) || fields.frameBytes < 4 + side + 156) continue;
    if (fields.frameBytes > capacity) return 0;
    std::memset(out, 0, fields.frameBytes);
    for (int i = 0; i < 4; ++i)
      out[i] = static_cast<uint8_t>(header >> (24 - 8 * i));
    uint8_t* xing = out + 4 + side;
    std::memcpy(xing, "Info", 4);
    xing[7] = 0x0F; // frames, bytes, seek table, quality
    uint8_t* lame = xing + 120;
    std::snprintf(reinterpret_cast<char*>(lame), 10, "LAME%s", get_lame_short_version());
    lame[9] = 1; // revision 0, CBR
    lame[10] = static_cast<uint8_t>(lame_get_lowpassfreq(e->lame) / 100);
    lame[20] = static_cast<uint8_t>(lame_get_brate(e->lame) > 255 ? 255 : lame_get_brate(e->lame));
    const int64_t delay = lame_get_encoder_delay(e->lame);
    const int64_t spf = mpeg1 ? 1152 : 576;
    int64_t padding = frames * spf - delay - e->baseSamples;
    if (padding < 0) padding = 0;
    lame[21] = static_cast<uint8_t>(delay >> 4);
    lame[22] = static_cast<uint8_t>((delay & 15) << 4 | ((padding >> 8) & 15));
    lame[23] = static_cast<uint8_t>(padding);
    return fields.frameBytes;
  }
  return 0;
}

bool SettingsValid(const KelvoEncodeSettings* s) {
  return s->fullRate >= 0 && s->fullRate <= 1 && s->bitrateMode >= KELVO_ENCODE_CBR &&
         s->bitrateMode <= KELVO_ENCODE_VBR && s->bitrate >= 0 && s->bitrate <= 320 &&
         s->vbrQuality >= 0 && s->vbrQuality <= 9 && s->channelMode >= KELVO_ENCODE_MODE_DEFAULT &&
         s->channelMode <= KELVO_ENCODE_MODE_JOINT && s->quality >= -1 && s->quality <= 9 &&
         s->rewrap >= 0 && s->rewrap <= 1;
}

void Release(KelvoEncoder* e) {
  if (e->lame) lame_close(e->lame);
  if (e->resampler) soxr_delete(e->resampler);
  MuxedStreamFree(&e->stream);
  AnalysisWorkerDestroy(e->worker);
  if (e->analyser) EnhancementAnalyserDestroy(e->analyser);
  const EncodeMemory memory = e->memory;
  EncodeRelease(memory, e->history);
  EncodeRelease(memory, e->left);
  EncodeRelease(memory, e->right);
  EncodeRelease(memory, e->resampled);
  EncodeRelease(memory, e->lameBuffer);
  e->magic = 0;
  memory.release(e);
}

} // namespace

extern "C" void KelvoEncodeDefaultSettings(KelvoEncodeSettings* settings) {
  if (!settings) return;
  *settings = KelvoEncodeSettings{};
  settings->bitrateMode = KELVO_ENCODE_CBR;
  settings->vbrQuality = 4;
  settings->quality = -1;
}

extern "C" int32_t KelvoEncoderCreate(const KelvoEncodeSettings* settings, int32_t sampleRate,
                                      int32_t channels, KelvoEncodeWrite write, void* writeUser,
                                      KelvoEncodeAlloc alloc, KelvoEncodeFree release,
                                      KelvoEncoder** out) {
  if (!out) return KELVO_ENCODE_INVALID_ARGUMENT;
  *out = nullptr;
  if (!settings || !write || !SettingsValid(settings)) return KELVO_ENCODE_INVALID_ARGUMENT;
  if (sampleRate != 32000 && sampleRate != 44100 && sampleRate != 48000) {
    return KELVO_ENCODE_UNSUPPORTED_RATE;
  }
  if (channels != 1 && channels != 2) return KELVO_ENCODE_UNSUPPORTED_CHANNELS;
  if (channels == 1 && (settings->channelMode == KELVO_ENCODE_MODE_STEREO ||
                        settings->channelMode == KELVO_ENCODE_MODE_JOINT)) {
    return KELVO_ENCODE_BAD_SETTINGS;
  }

  const EncodeMemory memory = MakeEncodeMemory(alloc, release);
  auto* e = static_cast<KelvoEncoder*>(memory.alloc(sizeof(KelvoEncoder)));
  if (!e) return KELVO_ENCODE_OUT_OF_MEMORY;
  std::memset(static_cast<void*>(e), 0, sizeof(KelvoEncoder));
  e->magic = kMagic;
  e->memory = memory;
  e->settings = *settings;
  e->inputRate = sampleRate;
  e->inputChannels = channels;
  e->baseChannels = settings->channelMode == KELVO_ENCODE_MODE_MONO ? 1 : channels;
  e->rateFactor = settings->fullRate ? 1 : 2;
  e->write = write;
  e->writeUser = writeUser;

  const size_t base = static_cast<size_t>(e->baseChannels);
  e->history = EncodeAllocate<float>(memory, kHistoryFrames * base);
  e->left = EncodeAllocate<float>(memory, kChunkFrames);
  e->right = EncodeAllocate<float>(memory, kChunkFrames);
  e->resampled = EncodeAllocate<float>(memory, kChunkFrames * 2);
  e->lameBuffer = EncodeAllocate<uint8_t>(memory, kLameBufferBytes);
  bool ready = e->history && e->left && e->right && e->resampled && e->lameBuffer;
  e->lame = ready ? lame_init() : nullptr;
  if (!e->lame) {
    Release(e);
    return KELVO_ENCODE_OUT_OF_MEMORY;
  }
  const int32_t configured = ConfigureLame(e);
  if (configured != KELVO_ENCODE_OK) {
    Release(e);
    return configured;
  }
  const bool lameInfo = LameWritesInfoFrame(e);
  if (MuxedStreamInit(&e->stream, memory, settings->rewrap != 0, lameInfo, write, writeUser,
                      AnalyseFrame, e) != KELVO_ENCODE_OK) {
    Release(e);
    return KELVO_ENCODE_OUT_OF_MEMORY;
  }
  if (!lameInfo) {
    uint8_t frame[kMaxInfoFrameBytes];
    const uint32_t length = MakeInfoFrame(e, 0, frame, sizeof frame);
    if (length && MuxedStreamWriteInfoFrame(&e->stream, frame, length) != KELVO_ENCODE_OK) {
      const int32_t failure = e->stream.failure;
      Release(e);
      return failure;
    }
    e->ownInfoFrame = length != 0;
  }
  if (e->rateFactor == 2) {
    soxr_error_t error = nullptr;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // libsoxr rather than lame's own resampler: a 13 kHz tone at 44.1 kHz comes out of lame's
    // at 22.05 kHz as a 9.05 kHz alias 23 dB below it, out of this one more than 120 dB below.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
    e->resampler = soxr_create(sampleRate, sampleRate / 2.0, static_cast<unsigned>(channels),
                               &error, &io, &quality, nullptr);
    if (error || !e->resampler) {
      Release(e);
      return KELVO_ENCODE_RESAMPLER_FAILED;
    }
  }
  EncoderAlignmentInit(&e->alignment, lame_get_encoder_delay(e->lame), e->rateFactor);
  // The analyser creates its FFTW plan here: creation is the one step that must not run on
  // two threads at once.
  e->analyser = EnhancementAnalyserCreate(sampleRate, e->baseChannels);
  if (!e->analyser) {
    Release(e);
    return KELVO_ENCODE_ANALYSIS_FAILED;
  }
  e->worker = AnalysisWorkerCreate(memory, e->analyser, e->history, kHistoryFrames, e->baseChannels,
                                   e->alignment, true);
  if (!e->worker) {
    Release(e);
    return KELVO_ENCODE_OUT_OF_MEMORY;
  }
  *out = e;
  return KELVO_ENCODE_OK;
}

extern "C" int32_t KelvoEncoderFeed(KelvoEncoder* encoder, const float* samples, uint32_t frames) {
  if (!Valid(encoder)) return KELVO_ENCODE_INVALID_ARGUMENT;
  KelvoEncoder* e = encoder;
  if (e->failure) return e->failure;
  if (e->finished) return KELVO_ENCODE_FINISHED;
  if (!samples && frames > 0) return KELVO_ENCODE_INVALID_ARGUMENT;
  for (uint32_t done = 0; done < frames;) {
    const uint32_t n = frames - done < kChunkFrames ? frames - done : kChunkFrames;
    const float* chunk = samples + static_cast<size_t>(done) * e->inputChannels;
    AnalysisWorkerMakeRoom(e->worker, n);
    Remember(e, chunk, n);
    AnalysisWorkerInput(e->worker, e->historyFrames);
    const int32_t r = Resample(e, chunk, n);
    if (r != KELVO_ENCODE_OK) return r;
    done += n;
  }
  return KELVO_ENCODE_OK;
}

extern "C" int32_t KelvoEncoderFinish(KelvoEncoder* encoder) {
  if (!Valid(encoder)) return KELVO_ENCODE_INVALID_ARGUMENT;
  KelvoEncoder* e = encoder;
  if (e->failure) return e->failure;
  if (e->finished) return KELVO_ENCODE_FINISHED;
  e->finished = true;
  AnalysisWorkerEnd(e->worker);
  if (e->resampler) {
    const int32_t r = Resample(e, nullptr, 0);
    if (r != KELVO_ENCODE_OK) return r;
  }
  const int flushed = lame_encode_flush(e->lame, e->lameBuffer, static_cast<int>(kLameBufferBytes));
  int32_t r = TakeLameBytes(e, flushed);
  if (r != KELVO_ENCODE_OK) return r;
  uint8_t tag[kMaxInfoFrameBytes];
  const size_t length = e->ownInfoFrame ? MakeInfoFrame(e, e->stream.baseFrames, tag, sizeof tag)
                                        : lame_get_lametag_frame(e->lame, tag, sizeof tag);
  r = MuxedStreamFinish(&e->stream, length ? tag : nullptr, static_cast<uint32_t>(length));
  return r == KELVO_ENCODE_OK ? r : Fail(e, r);
}

extern "C" uint32_t KelvoEncoderInfoFrame(const KelvoEncoder* encoder, uint8_t* buffer,
                                          uint32_t capacity) {
  if (!Valid(encoder)) return 0;
  return MuxedStreamInfoFrame(&encoder->stream, buffer, capacity);
}

extern "C" int32_t KelvoEncoderGetStats(const KelvoEncoder* encoder, KelvoEncodeStats* stats) {
  if (!Valid(encoder) || !stats) return KELVO_ENCODE_INVALID_ARGUMENT;
  const KelvoEncoder* e = encoder;
  *stats = KelvoEncodeStats{};
  stats->version = e->rateFactor == 2 ? 20 : 10;
  stats->streamRate = e->inputRate / e->rateFactor;
  stats->outputRate = e->inputRate;
  stats->channels = e->baseChannels;
  stats->inputFrames = e->historyFrames;
  stats->frames = e->stream.audioFrames;
  stats->baseBytes = e->stream.baseBytes;
  stats->streamBytes = e->stream.streamBytes;
  stats->enhancementBytes = e->stream.muxer.enhancementBytes;
  stats->raisedFrames = e->stream.muxer.raisedFrames;
  stats->encoderDelay = lame_get_encoder_delay(e->lame);
  stats->infoFrameBytes = static_cast<int32_t>(e->stream.infoFrameBytes);
  return KELVO_ENCODE_OK;
}

extern "C" void KelvoEncoderDestroy(KelvoEncoder* encoder) {
  if (!Valid(encoder)) return;
  Release(encoder);
}

extern "C" const char* KelvoEncodeResultText(int32_t result) {
  switch (result) {
  case KELVO_ENCODE_OK:
    return "success";
  case KELVO_ENCODE_INVALID_ARGUMENT:
    return "invalid argument";
  case KELVO_ENCODE_OUT_OF_MEMORY:
    return "out of memory";
  case KELVO_ENCODE_UNSUPPORTED_RATE:
    return "unsupported sampling rate (32000, 44100 or 48000 Hz)";
  case KELVO_ENCODE_UNSUPPORTED_CHANNELS:
    return "unsupported channel count (1 or 2)";
  case KELVO_ENCODE_BAD_SETTINGS:
    return "the base encoder does not take these settings";
  case KELVO_ENCODE_BASE_FAILED:
    return "the base encoder failed";
  case KELVO_ENCODE_NO_ROOM:
    return "a frame has no bit rate with room for its enhancement data";
  case KELVO_ENCODE_ANALYSIS_FAILED:
    return "the enhancement analysis failed";
  case KELVO_ENCODE_WRITE_FAILED:
    return "cannot write the output";
  case KELVO_ENCODE_FINISHED:
    return "the encoder is already finished";
  case KELVO_ENCODE_RESAMPLER_FAILED:
    return "the resampler failed";
  case KELVO_ENCODE_NO_HEADROOM:
    return "constant bit rate at the highest bit rate leaves no room for the enhancement data "
           "(at most 144 kbit/s for the half-rate base, 256 for MPEG-1)";
  default:
    return "unknown result";
  }
}
