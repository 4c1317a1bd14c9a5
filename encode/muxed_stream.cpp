// lame's bytes through the frame reader and the muxer, with the counts the info frame needs.
#include "encode/muxed_stream.h"

#include <cstring>

#include "core/frame_header.h"
#include "encode/encoder_alignment.h"
#include "encode/info_frame_patch.h"
#include "stream/crc16_arc.h"
#include "stream/info_frame.h"

namespace {

// Cuts pushed bytes into base frames, asks a callback for each frame's extra bytes and hands both
// to the muxer, whose sink writes the result out. While writing, the sink gathers frame offsets,
// byte counts and a running checksum, and finishing puts these into the info frame. A stream is
// initialised, optionally given an info frame before its first audio, pushed to, finished, and
// then asked for the final info frame. The first failure is kept and returned by later pushes and
// by the finish.
int32_t Fail(MuxedStream* s, int32_t result) {
  if (s->failure == KELVO_ENCODE_OK) s->failure = result;
  return s->failure;
}

// Stores the offset at index audioFrames, so it must run before that count goes up. A full table
// doubles, 4096 entries and then 8192, and the old one is released only after the copy, so a
// failed allocation leaves it intact.
bool RememberOffset(MuxedStream* s, uint64_t offset) {
  if (static_cast<uint64_t>(s->audioFrames) == s->offsetCapacity) {
    const uint64_t capacity = s->offsetCapacity ? 2 * s->offsetCapacity : 4096;
    uint64_t* grown = EncodeAllocate<uint64_t>(s->memory, capacity);
    if (!grown) return false;
    if (s->offsets) std::memcpy(grown, s->offsets, s->offsetCapacity * sizeof(uint64_t));
    EncodeRelease(s->memory, s->offsets);
    s->offsets = grown;
    s->offsetCapacity = capacity;
  }
  s->offsets[s->audioFrames] = offset;
  return true;
}

// The muxer's sink: every audio frame as written.
bool WriteAudioFrame(void* user, const uint8_t* frame, uint32_t length) {
  auto* s = static_cast<MuxedStream*>(user);
  // Taken before streamBytes grows, so this is where the frame starts, counted from the first
  // audio frame; the info frame's bytes are not included.
  if (!RememberOffset(s, static_cast<uint64_t>(s->streamBytes))) {
    Fail(s, KELVO_ENCODE_OUT_OF_MEMORY);
    return false;
  }
  // The bit rate index sits in bits 12 to 15 of the header. One frame that differs from the first
  // marks the stream variable, even if the muxer chose the rate.
  const uint32_t index = (FrameHeaderWord(frame) >> 12) & 15u;
  if (s->audioFrames == 0) s->firstBitrateIndex = index;
  if (index != s->firstBitrateIndex) s->variable = true;
  ++s->audioFrames;
  s->streamBytes += length;
  s->musicCrc = Crc16Arc(frame, length, s->musicCrc);
  if (s->write(s->writeUser, frame, length) != 0) {
    Fail(s, KELVO_ENCODE_WRITE_FAILED);
    return false;
  }
  return true;
}

// The end padding (samples at the stream rate) an enhancement decoder needs so that the last
// input sample still comes out: its enhancement path delays everything by 68 output samples
// (67 at the doubled rate) beyond the base decoder's 529.
uint32_t EnhancedMinimumPadding(uint32_t header) {
  // Both version bits are set only for MPEG-1. The division rounds up: 67 output samples at factor
  // 2 need (67 + 1) / 2 = 34 stream samples.
  const bool mpeg1 = (header & 0x180000u) == 0x180000u;
  const int32_t factor = mpeg1 ? 1 : 2;
  const int64_t extra = OutputLeadSamples(0, factor);
  return static_cast<uint32_t>((extra + factor - 1) / factor);
}

int32_t MuxResult(MuxedStream* s, RepackResult r);

// One more frame of the last frame's header that codes nothing and carries its enhancement
// frames: a frame of silence in the padding, which every decoder trims.
int32_t AppendSilentFrame(MuxedStream* s) {
  BaseFrame frame{};
  frame.header = s->lastHeader;
  FrameHeaderFields fields{};
  if (!FrameHeaderParse(frame.header, &fields)) return Fail(s, KELVO_ENCODE_BASE_FAILED);
  frame.crcBytes = fields.crcBytes;
  frame.sideInfoBytes = fields.sideInfoBytes;
  frame.length = fields.frameBytes;
  frame.mainData = s->extraBytes;
  frame.mainDataBytes = 0;
  // The callback sees the next frame index, as if lame had made one more frame. baseBytes stays as
  // it is, because these bytes are not lame's.
  const uint32_t extra = s->extra(s->extraUser, s->baseFrames, s->extraBytes, kMaxEnhancementBytes);
  if (extra == 0 || extra > kMaxEnhancementBytes) return Fail(s, KELVO_ENCODE_ANALYSIS_FAILED);
  ++s->baseFrames;
  return MuxResult(s, RepackMuxerAdd(&s->muxer, &frame, s->extraBytes, extra));
}

// Fail returns the earliest failure, so when the sink ran out of memory the default case reports
// that and not a refused write.
int32_t MuxResult(MuxedStream* s, RepackResult r) {
  switch (r) {
  case kRepackOk:
    return KELVO_ENCODE_OK;
  case kRepackNoRoom:
    return Fail(s, KELVO_ENCODE_NO_ROOM);
  case kRepackBadFrame:
    return Fail(s, KELVO_ENCODE_BASE_FAILED);
  default:
    // The sink recorded why it stopped.
    return Fail(s, KELVO_ENCODE_WRITE_FAILED);
  }
}

} // namespace

int32_t MuxedStreamInit(MuxedStream* stream, const EncodeMemory& memory, bool rewrap,
                        bool expectInfoFrame, KelvoEncodeWrite write, void* writeUser,
                        ExtraBytesFunction extra, void* extraUser) {
  // Zeroed before anything can fail, so that the cleanup below never meets uninitialised fields.
  std::memset(static_cast<void*>(stream), 0, sizeof(MuxedStream));
  stream->memory = memory;
  stream->write = write;
  stream->writeUser = writeUser;
  stream->extra = extra;
  stream->extraUser = extraUser;
  // The muxer keeps the stream's address for its sink, so the stream must stay in place from here
  // on.
  if (!BaseFrameReaderInit(&stream->reader, memory, expectInfoFrame) ||
      !RepackMuxerInit(&stream->muxer, memory, rewrap, WriteAudioFrame, stream)) {
    MuxedStreamFree(stream);
    return KELVO_ENCODE_OUT_OF_MEMORY;
  }
  return KELVO_ENCODE_OK;
}

void MuxedStreamFree(MuxedStream* stream) {
  BaseFrameReaderFree(&stream->reader);
  RepackMuxerFree(&stream->muxer);
  EncodeRelease(stream->memory, stream->offsets);
  stream->offsets = nullptr;
  stream->offsetCapacity = 0;
}

int32_t MuxedStreamWriteInfoFrame(MuxedStream* s, const uint8_t* frame, uint32_t length) {
  if (s->failure) return s->failure;
  // The info frame has to lead the stream, so it is refused once the reader has counted a frame.
  if (length > kMaxInfoFrameBytes || s->reader.frames > 0) return Fail(s, KELVO_ENCODE_BASE_FAILED);
  std::memcpy(s->infoFrame, frame, length);
  s->infoFrameBytes = length;
  if (s->write(s->writeUser, frame, length) != 0) return Fail(s, KELVO_ENCODE_WRITE_FAILED);
  return KELVO_ENCODE_OK;
}

int32_t MuxedStreamPush(MuxedStream* s, const uint8_t* bytes, uint32_t count) {
  if (s->failure) return s->failure;
  // 20000 bytes go in as 8192, 8192 and 3616; the inner loop drains whole frames after each piece,
  // which makes room for the next.
  for (uint32_t done = 0; done < count;) {
    // Pushed in pieces the reader always holds: lame's bytes may come in a single run.
    const uint32_t piece = count - done < 8192 ? count - done : 8192;
    if (!BaseFrameReaderPush(&s->reader, bytes + done, piece)) {
      return Fail(s, KELVO_ENCODE_BASE_FAILED);
    }
    done += piece;
    for (;;) {
      BaseFrame frame;
      const BaseFrameResult r = BaseFrameReaderNext(&s->reader, &frame);
      if (r == kBaseFrameNone) break;
      if (r == kBaseFrameDamaged) return Fail(s, KELVO_ENCODE_BASE_FAILED);
      if (frame.infoFrame) {
        // A placeholder until the end, when its counts are known.
        if (frame.length > kMaxInfoFrameBytes) return Fail(s, KELVO_ENCODE_BASE_FAILED);
        std::memcpy(s->infoFrame, frame.bytes, frame.length);
        s->infoFrameBytes = frame.length;
        if (s->write(s->writeUser, frame.bytes, frame.length) != 0) {
          return Fail(s, KELVO_ENCODE_WRITE_FAILED);
        }
        continue;
      }
      // Called once per audio frame in stream order; info frames take no index, so the first audio
      // frame is number 0.
      const uint32_t extra =
          s->extra(s->extraUser, s->baseFrames, s->extraBytes, kMaxEnhancementBytes);
      if (extra == 0 || extra > kMaxEnhancementBytes) {
        return Fail(s, KELVO_ENCODE_ANALYSIS_FAILED);
      }
      ++s->baseFrames;
      s->baseBytes += frame.length;
      // Kept for the finish, which reads the version from it and may build a silent frame with it.
      s->lastHeader = frame.header;
      const int32_t m = MuxResult(s, RepackMuxerAdd(&s->muxer, &frame, s->extraBytes, extra));
      if (m != KELVO_ENCODE_OK) return m;
    }
  }
  return KELVO_ENCODE_OK;
}

int32_t MuxedStreamFinish(MuxedStream* s, const uint8_t* finalInfo, uint32_t length) {
  if (s->failure) return s->failure;
  // Bytes still in the reader mean that the last frame never became complete.
  if (BaseFrameReaderLeftover(&s->reader) != 0) return Fail(s, KELVO_ENCODE_BASE_FAILED);
  // The info frame keeps its place: the final one has the placeholder's length.
  InfoFrame info{};
  if (s->infoFrameBytes &&
      (!finalInfo || length != s->infoFrameBytes || !ParseInfoFrame(finalInfo, length, &info))) {
    return Fail(s, KELVO_ENCODE_BASE_FAILED);
  }
  uint32_t padding = info.padding;
  // Without an info frame, info stays zeroed and no silent frame is added. An MPEG-2 padding of 20
  // grows by one frame to 20 + 576 = 596.
  if (info.hasLame && s->baseFrames > 0 && padding < EnhancedMinimumPadding(s->lastHeader)) {
    const int32_t m = AppendSilentFrame(s);
    if (m != KELVO_ENCODE_OK) return m;
    FrameHeaderFields fields{};
    FrameHeaderParse(s->lastHeader, &fields);
    padding += fields.samplesPerFrame;
  }
  // The flush has to come before the patch is filled: frames the muxer still holds reach the sink
  // only now and change the counts, offsets and checksum.
  const int32_t m = MuxResult(s, RepackMuxerFlush(&s->muxer));
  if (m != KELVO_ENCODE_OK) return m;
  if (s->infoFrameBytes == 0) return KELVO_ENCODE_OK;
  InfoFramePatch patch{};
  patch.frames = static_cast<uint32_t>(s->audioFrames);
  patch.padding = padding;
  patch.audioBytes = static_cast<uint64_t>(s->streamBytes);
  patch.musicCrc = s->musicCrc;
  patch.variable = s->variable;
  for (int i = 0; i < 100; ++i) {
    // Entry i points at the frame i percent of the way in: of 250 frames, entry 50 is frame 125.
    // The bound check matters only for a stream without audio frames, where no offset exists.
    const int64_t frame = s->audioFrames * i / 100;
    patch.tocOffsets[i] = frame < s->audioFrames ? s->offsets[frame] : 0;
  }
  std::memcpy(s->infoFrame, finalInfo, length);
  if (!PatchInfoFrame(s->infoFrame, length, &patch)) return Fail(s, KELVO_ENCODE_BASE_FAILED);
  // Set last, so that a finish that failed leaves MuxedStreamInfoFrame returning 0 and the
  // placeholder is not taken for the final frame.
  s->infoFrameFinal = true;
  return KELVO_ENCODE_OK;
}

uint32_t MuxedStreamInfoFrame(const MuxedStream* stream, uint8_t* buffer, uint32_t capacity) {
  if (!stream->infoFrameFinal || !buffer || capacity < stream->infoFrameBytes) return 0;
  std::memcpy(buffer, stream->infoFrame, stream->infoFrameBytes);
  return stream->infoFrameBytes;
}
