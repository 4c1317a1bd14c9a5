// The stream: finds the audio, reads the info frame, sets the timeline (gapless trims and
// length), drives the frame decoder through its public interface, seeks by frame index and
// pre-roll, and reads the tags on request.
#include "stream/stream.h"

#include <cstring>

#include "core/frame_header.h"
#include "core/output_delays.h"
#include "engine/allocator.h"
#include "stream/byte_source.h"
#include "stream/frame_walk.h"
#include "stream/id3v2_header.h"
#include "stream/info_frame.h"
#include "stream/replay_gain.h"
#include "stream/stream_source.h"
#include "stream/stream_tags.h"
#include "stream/tail_tags.h"

namespace {

constexpr uint32_t kStreamMagic = 0x57E4A11Bu;
constexpr uint32_t kSourceBuffer = 64 * 1024;
constexpr int kMaxLeadingTags = sizeof(LeadingTags::offset) / sizeof(int64_t);
// Frames the probe may try until one decodes.
constexpr int kProbeFrames = 8;

} // namespace

struct Stream {
  uint32_t magic;
  int32_t options;
  ByteSource bytes;
  void (*closeSource)(void* user);

  LeadingTags leading;
  int64_t audioStart;      // the first frame, the info frame when there is one
  int64_t firstAudioFrame; // frame 0 of the timeline
  int64_t audioEnd;        // -1 while unknown
  uint32_t reference;      // header of frame 0
  FrameHeaderFields fields;
  InfoFrame info;
  bool hasInfoFrame;
  TailTags tail;
  bool hasTail;

  FrameIndex index;
  bool indexBuilt;

  // The timeline, in output sample frames.
  int64_t outputFactor; // 2 while the enhancement doubles the rate
  int64_t frameSamples; // output samples per frame
  int64_t windowStart;  // the stream's sample 0
  int64_t windowEnd;    // -1: no end
  int64_t frames;       // -1 while unknown
  int32_t lengthSource;

  // Decoding.
  DecoderInstance* decoder;
  int64_t cursor;       // the decoder's next byte
  int64_t frameCounter; // the frame the decoder reads next
  int64_t seekFrame;    // frames before it are pre-roll: their losses are not reported
  int64_t seekBase;     // position of the first sample after the last seek
  int64_t delivered;    // sample frames delivered since then
  bool ended;
  uint32_t frameValues;
  int16_t frameBuffer[STREAM_MAX_FRAME_VALUES];
  StreamInfo frameInfo;
  bool haveFrameInfo;
  StreamInfo firstInfo;

  StreamTags tags;
  StreamReplayGain replayGain;
  bool tagsRead;
};

namespace {

bool Valid(const Stream* stream) {
  return stream != nullptr && stream->magic == kStreamMagic;
}

uint32_t DecoderRead(void* user, uint8_t* buffer, uint32_t count) {
  Stream* stream = static_cast<Stream*>(user);
  int64_t limit = stream->audioEnd >= 0 ? stream->audioEnd : stream->bytes.size;
  if (limit >= 0) {
    if (stream->cursor >= limit) return 0;
    if (count > limit - stream->cursor) count = static_cast<uint32_t>(limit - stream->cursor);
  }
  uint32_t n;
  if (buffer == nullptr && stream->bytes.seekable) {
    n = count; // a skip inside the known size needs no read
  } else {
    n = ByteSourceCopy(&stream->bytes, stream->cursor, buffer, count);
  }
  stream->cursor += n;
  return n;
}

int KeepSamples(DecoderInstance*, void* user, const int16_t* samples, uint32_t count) {
  Stream* stream = static_cast<Stream*>(user);
  const uint32_t room = STREAM_MAX_FRAME_VALUES - stream->frameValues;
  if (count > room) count = room;
  std::memcpy(stream->frameBuffer + stream->frameValues, samples, count * sizeof(int16_t));
  stream->frameValues += count;
  return 0;
}

// The probe: a decoder of its own over the first audio frames, to learn the output format
// (the enhancement doubles the rate of half-rate streams) before any sample is delivered.
struct Probe {
  Stream* stream;
  int64_t cursor;
};

uint32_t ProbeRead(void* user, uint8_t* buffer, uint32_t count) {
  Probe* probe = static_cast<Probe*>(user);
  const int64_t limit =
      probe->stream->audioEnd >= 0 ? probe->stream->audioEnd : probe->stream->bytes.size;
  if (limit >= 0) {
    if (probe->cursor >= limit) return 0;
    if (count > limit - probe->cursor) count = static_cast<uint32_t>(limit - probe->cursor);
  }
  const uint32_t n = ByteSourceCopy(&probe->stream->bytes, probe->cursor, buffer, count);
  probe->cursor += n;
  return n;
}

int DiscardSamples(DecoderInstance*, void*, const int16_t*, uint32_t) {
  return 0;
}

// The probe and the stream's decoder must agree on the output format.
int32_t EnhancementWanted(const Stream* stream) {
  return (stream->options & STREAM_BASE_BAND) == 0;
}

bool ProbeFormat(Stream* stream, StreamInfo* info) {
  Probe probe = {stream, stream->firstAudioFrame};
  DecoderInstance* decoder = DecoderCreate(ProbeRead, &probe, DiscardSamples, nullptr);
  if (decoder == nullptr) return false;
  DecoderSetEnhancement(decoder, EnhancementWanted(stream));
  DecoderSetOutputWindow(decoder, 0, 0, 0);
  bool found = false;
  for (int attempt = 0; attempt < kProbeFrames && !found; ++attempt) {
    int result = DecoderDecodeFrame(decoder);
    if (result == DECODER_FRAME_LOST) {
      if (DecoderResync(decoder) != DECODER_OK) break;
      continue;
    }
    if (result != DECODER_OK) break;
    // The decoder's own resynchronisation may land on a false header of another format:
    // only a frame of the stream's version and rate tells the output format.
    const int32_t rate = stream->fields.sampleRate;
    found = DecoderGetInfo(decoder, info) == DECODER_OK &&
            info->version == stream->fields.version &&
            (info->sampleRate == rate || info->sampleRate == 2 * rate);
  }
  DecoderDestroy(decoder);
  return found;
}

// The tags and the ReplayGain, read once. Of the ReplayGain carriers, the tags written by a
// tagger after the encode come first: they are more recent than the encoder's own analysis
// in the LAME tag. TXXX before RVA2 and ID3v2 before APE, as players rank them.
void ReadTagsOnce(Stream* stream) {
  if (stream->tagsRead) return;
  stream->tagsRead = true;
  ReplayGainSources sources;
  ReadStreamTags(&stream->bytes, &stream->leading, stream->hasTail ? &stream->tail : nullptr,
                 &stream->tags, &sources);
  StreamReplayGain& gain = stream->replayGain;
  std::memset(&gain, 0, sizeof gain);
  MergeReplayGain(sources.userText, &gain);
  MergeReplayGain(sources.volume, &gain);
  MergeReplayGain(sources.ape, &gain);
  if (stream->hasInfoFrame) TakeLameReplayGain(stream->info, &gain);
}

// Steps over the leading ID3v2 tags; returns how far past *position the search for the first
// frame must reach. A source that cannot seek has no size to tell a tag from a header whose
// size runs past the end, so there the search goes through the tag instead of skipping it:
// the confirmed search does not stop at false headers in a picture, and it finds the audio
// right behind a tag header whose size is wrong, as on a file.
int64_t SkipLeadingTags(Stream* stream, int64_t* position) {
  for (;;) {
    const uint8_t* data = nullptr;
    if (ByteSourcePeek(&stream->bytes, *position, 10, 0, &data) < 10) return 0;
    const uint64_t tag = Id3v2TagBytes(data);
    if (tag == 0) return 0;
    if (!stream->bytes.seekable) {
      *position += 10;
      return static_cast<int64_t>(tag);
    }
    // A size past the end of the source is no tag.
    if (static_cast<uint64_t>(stream->bytes.size - *position) < tag) return 0;
    LeadingTags& leading = stream->leading;
    if (leading.count < kMaxLeadingTags) {
      leading.offset[leading.count] = *position;
      leading.bytes[leading.count] = tag;
      ++leading.count;
    }
    *position += static_cast<int64_t>(tag);
  }
}

bool BuildIndex(Stream* stream) {
  if (stream->indexBuilt) return true;
  if (!stream->bytes.seekable) return false;
  if (!FrameIndexBuild(&stream->index, &stream->bytes, stream->firstAudioFrame, stream->audioEnd,
                       stream->reference)) {
    return false;
  }
  stream->indexBuilt = true;
  return true;
}

// The samples the trims and the enhancement's delay take: the timeline of output samples.
void SetTimeline(Stream* stream, const StreamInfo& info) {
  const int64_t factor = info.sampleRate > stream->fields.sampleRate ? 2 : 1;
  const bool enhanced = info.enhancement == 0 || factor == 2;
  stream->outputFactor = factor;
  stream->frameSamples = static_cast<int64_t>(stream->fields.samplesPerFrame) * factor;
  stream->windowStart = 0;
  stream->windowEnd = -1;

  if (stream->hasInfoFrame && stream->info.hasFrames) {
    stream->frames = stream->info.frames;
    stream->lengthSource = STREAM_LENGTH_FRAME_COUNT;
  } else if (BuildIndex(stream)) {
    stream->frames = stream->index.count;
    stream->lengthSource = STREAM_LENGTH_SCANNED;
  } else {
    stream->frames = -1;
    stream->lengthSource = STREAM_LENGTH_UNKNOWN;
  }

  const bool trim = (stream->options & STREAM_KEEP_ALL) == 0 && stream->hasInfoFrame &&
                    stream->info.hasLame && stream->info.delayPaddingPlausible &&
                    stream->frames > 0;
  if (trim) {
    const int64_t spf = stream->fields.samplesPerFrame;
    const int64_t delay = stream->info.delay;
    const int64_t padding = stream->info.padding;
    const int64_t source = stream->frames * spf - delay - padding;
    if (source > 0) {
      const int64_t enhancementDelay = !enhanced     ? 0
                                       : factor == 2 ? kInterpolatorDelay
                                                     : kFullRateDelayLineDelay;
      stream->windowStart = (delay + kDecoderDelay) * factor + enhancementDelay;
      stream->windowEnd = stream->windowStart + source * factor;
      const int64_t decoded = stream->frames * stream->frameSamples;
      if (stream->windowEnd > decoded) stream->windowEnd = decoded;
      stream->lengthSource = STREAM_LENGTH_EXACT;
    }
  }
}

int OpenAudio(Stream* stream) {
  int64_t position = 0;
  const int64_t throughTags = SkipLeadingTags(stream, &position);
  if (stream->bytes.seekable) {
    RandomAccess access = ByteSourceAccess(&stream->bytes);
    LocateTailTags(&access, static_cast<uint64_t>(position), &stream->tail);
    stream->hasTail = true;
    stream->audioEnd = static_cast<int64_t>(stream->tail.audioEnd);
  }
  uint32_t header = 0;
  const int64_t first = FindConfirmedHeader(&stream->bytes, position, stream->audioEnd, 0,
                                            throughTags + kSearchLimitBytes, &header);
  if (first < 0) return stream->bytes.readFailed ? STREAM_CANNOT_READ : STREAM_NO_AUDIO;
  stream->audioStart = first;
  stream->reference = header;
  FrameHeaderParse(header, &stream->fields);
  stream->bytes.keepFrom = first;

  const uint8_t* frame = nullptr;
  const uint32_t have = ByteSourcePeek(&stream->bytes, first, stream->fields.frameBytes, 0, &frame);
  stream->hasInfoFrame = ParseInfoFrame(frame, have, &stream->info);
  stream->info.vbriToc = nullptr; // it points into the source's buffer, which moves
  stream->firstAudioFrame = first + (stream->hasInfoFrame ? stream->fields.frameBytes : 0);
  if (stream->hasInfoFrame) {
    // The info frame may be written at another bit rate than the audio after it.
    uint32_t next = 0;
    const uint8_t* data = nullptr;
    if (ByteSourcePeek(&stream->bytes, stream->firstAudioFrame, 4, 0, &data) == 4) {
      next = FrameHeaderWord(data);
      if (FrameHeadersCompatible(header, next)) {
        stream->reference = next;
        FrameHeaderParse(next, &stream->fields);
      }
    }
  }
  stream->bytes.keepFrom = stream->firstAudioFrame;

  StreamInfo info;
  if (!ProbeFormat(stream, &info)) return STREAM_NO_AUDIO;
  stream->firstInfo = info;
  SetTimeline(stream, info);
  return STREAM_OK;
}

void StartDecoding(Stream* stream, int64_t frame, int64_t offset) {
  DecoderReset(stream->decoder);
  stream->cursor = offset;
  stream->frameCounter = frame;
}

bool AtEnd(const Stream* stream) {
  return stream->windowEnd >= 0 && stream->frameCounter * stream->frameSamples >= stream->windowEnd;
}

// After a lost header: the next confirmed header of this stream, handed to the decoder.
int Resynchronise(Stream* stream) {
  uint32_t header;
  const int64_t found = FindConfirmedHeader(&stream->bytes, stream->cursor, stream->audioEnd,
                                            stream->reference, kSearchLimitBytes, &header);
  if (found < 0) return STREAM_END_OF_DATA;
  stream->cursor = found;
  if (DecoderResync(stream->decoder) != DECODER_OK) return STREAM_END_OF_DATA;
  if (stream->indexBuilt) {
    const int64_t number = FrameIndexFind(&stream->index, found);
    if (number >= 0) stream->frameCounter = number;
  }
  return STREAM_OK;
}

} // namespace

extern "C" Stream* StreamOpen(const StreamSource* source, int32_t options, int32_t* error) {
  int32_t scratch;
  if (error == nullptr) error = &scratch;
  if (source == nullptr || source->read == nullptr) {
    *error = STREAM_INVALID_HANDLE;
    return nullptr;
  }
  auto* stream = static_cast<Stream*>(LibraryAlloc(sizeof(Stream)));
  if (stream == nullptr) {
    *error = STREAM_OUT_OF_MEMORY;
    return nullptr;
  }
  std::memset(stream, 0, sizeof *stream);
  stream->magic = kStreamMagic;
  stream->options = options;
  stream->audioEnd = -1;
  if (!ByteSourceInit(&stream->bytes, source, kSourceBuffer)) {
    StreamClose(stream);
    *error = STREAM_OUT_OF_MEMORY;
    return nullptr;
  }
  int result = OpenAudio(stream);
  if (result == STREAM_OK) {
    stream->decoder = DecoderCreate(DecoderRead, stream, KeepSamples, stream);
    if (stream->decoder == nullptr)
      result = STREAM_OUT_OF_MEMORY;
    else
      DecoderSetEnhancement(stream->decoder, EnhancementWanted(stream));
  }
  if (result != STREAM_OK) {
    StreamClose(stream);
    *error = result;
    return nullptr;
  }
  StartDecoding(stream, 0, stream->firstAudioFrame);
  *error = STREAM_OK;
  return stream;
}

extern "C" void StreamClose(Stream* stream) {
  if (!Valid(stream)) return;
  if (stream->decoder != nullptr) DecoderDestroy(stream->decoder);
  FrameIndexRelease(&stream->index);
  ByteSourceRelease(&stream->bytes);
  if (stream->closeSource != nullptr) stream->closeSource(stream->bytes.source.user);
  stream->magic = 0;
  LibraryFree(stream);
}

extern "C" int StreamDecode(Stream* stream, const int16_t** samples, uint32_t* count) {
  if (!Valid(stream) || samples == nullptr || count == nullptr) return STREAM_INVALID_HANDLE;
  *samples = stream->frameBuffer;
  *count = 0;
  for (;;) {
    if (stream->ended || AtEnd(stream)) {
      stream->ended = true;
      // A source that stopped short of its size failed: the samples so far are all there is.
      return stream->bytes.readFailed ? STREAM_CANNOT_READ : STREAM_END_OF_DATA;
    }
    const int64_t start = stream->windowStart + stream->seekBase;
    DecoderSetOutputWindow(stream->decoder, stream->frameCounter * stream->frameSamples, start,
                           stream->windowEnd);
    stream->frameValues = 0;
    const int result = DecoderDecodeFrame(stream->decoder);
    if (result == DECODER_OK) {
      ++stream->frameCounter;
      DecoderGetInfo(stream->decoder, &stream->frameInfo);
      stream->haveFrameInfo = true;
      if (stream->frameValues == 0) continue;
      const uint32_t channels = stream->frameInfo.channels > 0 ? stream->frameInfo.channels : 1;
      stream->delivered += stream->frameValues / channels;
      *count = stream->frameValues;
      return STREAM_OK;
    }
    if (result == DECODER_END_OF_DATA) {
      stream->ended = true;
      continue;
    }
    if (result != DECODER_FRAME_LOST) return STREAM_INVALID_HANDLE;
    const bool preroll = stream->frameCounter < stream->seekFrame;
    StreamInfo info;
    if (DecoderGetInfo(stream->decoder, &info) == DECODER_OK) {
      ++stream->frameCounter; // the frame was read, but could not be decoded
    } else if (Resynchronise(stream) != STREAM_OK) {
      stream->ended = true;
      return preroll ? STREAM_END_OF_DATA : STREAM_FRAME_LOST;
    }
    if (!preroll) return STREAM_FRAME_LOST;
  }
}

extern "C" int StreamGetFrameInfo(Stream* stream, StreamInfo* info) {
  if (!Valid(stream) || info == nullptr) return STREAM_INVALID_HANDLE;
  *info = stream->haveFrameInfo ? stream->frameInfo : stream->firstInfo;
  return STREAM_OK;
}

extern "C" int StreamGetProperties(Stream* stream, StreamProperties* properties) {
  if (!Valid(stream) || properties == nullptr) return STREAM_INVALID_HANDLE;
  StreamProperties p;
  std::memset(&p, 0, sizeof p);
  p.version = stream->fields.version;
  p.sampleRate = stream->firstInfo.sampleRate;
  p.streamRate = stream->fields.sampleRate;
  p.channels = stream->firstInfo.channels;
  p.enhanced = stream->firstInfo.enhancement == 0 || stream->outputFactor == 2;
  p.gapless = stream->lengthSource == STREAM_LENGTH_EXACT;
  p.length = -1;
  if (stream->frames >= 0) {
    const int64_t end =
        stream->windowEnd >= 0 ? stream->windowEnd : stream->frames * stream->frameSamples;
    p.length = end > stream->windowStart ? end - stream->windowStart : 0;
  }
  p.lengthSource = stream->lengthSource;
  p.infoFrame = STREAM_INFO_NONE;
  p.encoderDelay = -1;
  p.encoderPadding = -1;
  if (stream->hasInfoFrame) {
    p.infoFrame = stream->info.kind;
    if (stream->info.hasLame) {
      p.encoderDelay = static_cast<int32_t>(stream->info.delay);
      p.encoderPadding = static_cast<int32_t>(stream->info.padding);
      std::memcpy(p.encoder, stream->info.encoder, sizeof p.encoder);
      p.encoder[sizeof p.encoder - 1] = '\0';
    }
  }
  p.audioStart = stream->audioStart;
  p.audioEnd = stream->audioEnd;
  p.frames = stream->frames;
  p.bitrate = stream->fields.bitrate;
  const int64_t end = stream->audioEnd >= 0 ? stream->audioEnd : -1;
  if (stream->frames > 0 && end > stream->firstAudioFrame && stream->fields.sampleRate > 0) {
    const double seconds = static_cast<double>(stream->frames) * stream->fields.samplesPerFrame /
                           stream->fields.sampleRate;
    p.bitrate = static_cast<int32_t>((end - stream->firstAudioFrame) * 8 / seconds / 1000 + 0.5);
  }
  *properties = p;
  return STREAM_OK;
}

extern "C" int StreamGetTags(Stream* stream, StreamTags* tags) {
  if (!Valid(stream) || tags == nullptr) return STREAM_INVALID_HANDLE;
  ReadTagsOnce(stream);
  *tags = stream->tags;
  return STREAM_OK;
}

extern "C" int StreamGetReplayGain(Stream* stream, StreamReplayGain* gain) {
  if (!Valid(stream) || gain == nullptr) return STREAM_INVALID_HANDLE;
  ReadTagsOnce(stream);
  *gain = stream->replayGain;
  return STREAM_OK;
}

extern "C" int StreamSetReplayGain(Stream* stream, int32_t mode, double preampDb,
                                   int32_t clipPrevention, double* appliedDb) {
  const bool known = mode == STREAM_REPLAY_GAIN_OFF || mode == STREAM_REPLAY_GAIN_TRACK ||
                     mode == STREAM_REPLAY_GAIN_ALBUM;
  const bool preampInRange = preampDb >= -kLargestReplayGainDb && preampDb <= kLargestReplayGainDb;
  if (!Valid(stream) || !known || !preampInRange) return STREAM_INVALID_HANDLE;
  ReadTagsOnce(stream);
  const double db = ReplayGainAppliedDb(stream->replayGain, mode, preampDb, clipPrevention != 0);
  // Off is exactly 1.0, which the decoder takes for no scaling at all.
  const double scale = mode == STREAM_REPLAY_GAIN_OFF ? 1.0 : ReplayGainScale(db);
  if (DecoderSetOutputGain(stream->decoder, scale) != DECODER_OK) return STREAM_INVALID_HANDLE;
  if (appliedDb != nullptr) *appliedDb = db;
  return STREAM_OK;
}

extern "C" int StreamSetEqualiser(Stream* stream, const DecoderEqualiser* settings) {
  if (!Valid(stream)) return STREAM_INVALID_HANDLE;
  return DecoderSetEqualiser(stream->decoder, settings) == DECODER_OK ? STREAM_OK
                                                                      : STREAM_INVALID_HANDLE;
}

extern "C" int StreamSeek(Stream* stream, int64_t sample) {
  if (!Valid(stream)) return STREAM_INVALID_HANDLE;
  if (!stream->bytes.seekable) return STREAM_NOT_SEEKABLE;
  if (sample < 0) sample = 0;
  if (!BuildIndex(stream)) return STREAM_OUT_OF_MEMORY;
  stream->seekBase = sample;
  stream->delivered = 0;
  stream->ended = false;
  const int64_t target = stream->windowStart + sample;
  const int64_t frame = target / stream->frameSamples;
  if (frame >= stream->index.count || (stream->windowEnd >= 0 && target >= stream->windowEnd)) {
    stream->frameCounter = stream->index.count;
    stream->seekFrame = stream->frameCounter;
    stream->ended = true;
    return STREAM_OK;
  }
  // The output of frame f depends on the granule before it through the IMDCT overlap and
  // on the one before that through the synthesis history; the enhancement's filters reach
  // one frame further. The first frame decoded needs its back-reference in the reservoir:
  // frames earlier still are read for their main data.
  const int64_t decodeFrames = stream->fields.version == 10 ? 2 : 3;
  int64_t first = frame - decodeFrames;
  if (first < 0) first = 0;
  const int64_t maxBackReference = stream->fields.version == 10 ? 511 : 255;
  const int64_t overhead = 4 + 32 + 2;
  int64_t start = first;
  while (start > 0 &&
         stream->index.offsets[first] - stream->index.offsets[start] - (first - start) * overhead <
             maxBackReference) {
    --start;
  }
  StartDecoding(stream, start, stream->index.offsets[start]);
  stream->seekFrame = frame;
  return STREAM_OK;
}

extern "C" int64_t StreamPosition(Stream* stream) {
  if (!Valid(stream)) return -1;
  return stream->seekBase + stream->delivered;
}

void StreamOwnSource(Stream* stream, void (*closeSource)(void* user)) {
  if (Valid(stream)) stream->closeSource = closeSource;
}

extern "C" const char* StreamResultText(int32_t result) {
  switch (result) {
  case STREAM_OK:
    return "success";
  case STREAM_END_OF_DATA:
    return "end of the stream";
  case STREAM_INVALID_HANDLE:
    return "invalid stream handle or argument";
  case STREAM_FRAME_LOST:
    return "a damaged frame was skipped";
  case STREAM_NO_AUDIO:
    return "no MPEG audio stream found";
  case STREAM_CANNOT_READ:
    return "the file cannot be read";
  case STREAM_OUT_OF_MEMORY:
    return "out of memory";
  case STREAM_NOT_SEEKABLE:
    return "the source cannot seek";
  default:
    return "unknown result";
  }
}
