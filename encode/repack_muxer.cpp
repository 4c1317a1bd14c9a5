// Re-laying main data and enhancement frames into the base's frames.
#include "encode/repack_muxer.h"

#include <cstring>

#include "core/frame_header.h"
#include "core/layer3_side_info.h"

namespace {

// Frames that can wait for their areas: 255 bytes of back-reference over the smallest
// MPEG-2 areas (8 kbit/s at 24 kHz, stereo: 3 bytes) is fewer.
constexpr uint32_t kMaxPendingFrames = 128;
// The back-reference, the largest area and the largest data of one frame.
constexpr uint32_t kAreaCapacity = 8192;
constexpr uint32_t kMaxFrameBytes = 2048;
// Bytes by which the free reservoir may fall short of lame's before a frame is raised for it.
constexpr int64_t kFreeMargin = 32;

uint32_t WithBitrate(uint32_t header, uint32_t index, uint32_t padding) {
  return (header & ~0xF200u) | index << 12 | padding << 9;
}

uint32_t AreaBytes(uint32_t header) {
  FrameHeaderFields fields{};
  if (!FrameHeaderParse(header, &fields)) return 0;
  const uint32_t before = 4 + fields.crcBytes + fields.sideInfoBytes;
  return fields.frameBytes > before ? fields.frameBytes - before : 0;
}

MuxerFrame& Pending(RepackMuxer* muxer, uint32_t i) {
  return muxer->frames[(muxer->frameFirst + i) % kMaxPendingFrames];
}

void ZeroFill(RepackMuxer* muxer, int64_t to) {
  if (to <= muxer->writePos) return;
  std::memset(muxer->area + (muxer->writePos - muxer->areaBase), 0,
              static_cast<size_t>(to - muxer->writePos));
  muxer->writePos = to;
}

// Writes every oldest frame whose area is complete (all) and moves the area window on.
bool EmitComplete(RepackMuxer* muxer, bool all) {
  while (muxer->frameCount > 0) {
    MuxerFrame& f = Pending(muxer, 0);
    if (!all && f.areaEnd > muxer->writePos) break;
    ZeroFill(muxer, f.areaEnd);
    uint8_t* out = muxer->out;
    for (int i = 0; i < 4; ++i)
      out[i] = static_cast<uint8_t>(f.header >> (24 - 8 * i));
    uint32_t at = 4;
    if (f.crcBytes) {
      const uint16_t crc = Layer3FrameCrc(f.header, f.sideInfo, f.sideInfoBytes);
      out[4] = static_cast<uint8_t>(crc >> 8);
      out[5] = static_cast<uint8_t>(crc);
      at = 6;
    }
    std::memcpy(out + at, f.sideInfo, f.sideInfoBytes);
    at += f.sideInfoBytes;
    const uint32_t area = static_cast<uint32_t>(f.areaEnd - f.areaStart);
    std::memcpy(out + at, muxer->area + (f.areaStart - muxer->areaBase), area);
    at += area;
    muxer->frameFirst = (muxer->frameFirst + 1) % kMaxPendingFrames;
    --muxer->frameCount;
    if (!muxer->sink(muxer->sinkUser, out, at)) return false;
  }
  // Keep the bytes from the oldest waiting area on (or from the write position).
  const int64_t keep = muxer->frameCount > 0 ? Pending(muxer, 0).areaStart : muxer->writePos;
  if (keep > muxer->areaBase) {
    const size_t held = static_cast<size_t>(muxer->writePos - keep);
    std::memmove(muxer->area, muxer->area + (keep - muxer->areaBase), held);
    muxer->areaBase = keep;
  }
  return true;
}

} // namespace

bool RepackMuxerInit(RepackMuxer* muxer, const EncodeMemory& memory, bool rewrap,
                     MuxedFrameSink sink, void* sinkUser) {
  *muxer = RepackMuxer{};
  muxer->memory = memory;
  muxer->rewrap = rewrap;
  muxer->sink = sink;
  muxer->sinkUser = sinkUser;
  muxer->frames = EncodeAllocate<MuxerFrame>(memory, kMaxPendingFrames);
  muxer->area = EncodeAllocate<uint8_t>(memory, kAreaCapacity);
  muxer->out = EncodeAllocate<uint8_t>(memory, kMaxFrameBytes);
  if (!muxer->frames || !muxer->area || !muxer->out) {
    RepackMuxerFree(muxer);
    return false;
  }
  return true;
}

void RepackMuxerFree(RepackMuxer* muxer) {
  EncodeRelease(muxer->memory, muxer->frames);
  EncodeRelease(muxer->memory, muxer->area);
  EncodeRelease(muxer->memory, muxer->out);
  muxer->frames = nullptr;
  muxer->area = nullptr;
  muxer->out = nullptr;
}

RepackResult RepackMuxerAdd(RepackMuxer* muxer, const BaseFrame* frame, const uint8_t* extra,
                            uint32_t extraBytes) {
  const uint32_t bytes = frame->mainDataBytes + extraBytes;
  if (muxer->frameCount == kMaxPendingFrames) return kRepackBadFrame;
  if (bytes > kMaxFrameBytes) return kRepackNoRoom;
  const int64_t start = muxer->areasEnd;
  const uint32_t limit = muxer->rewrap ? 0 : MaxMainDataBegin(frame->header);
  const int64_t from = muxer->writePos > start - limit ? muxer->writePos : start - limit;

  // The frame as lame made it, else its padding, else ever higher bit rates: the first that
  // holds the bytes, and keeps as many bytes free for the next frame as lame's own layout
  // would (less a margin). lame plans on its reservoir: a frame of many bits follows one that
  // left bytes free, and the enhancement bytes must not have taken them (at a top bit rate
  // the frame could not grow enough).
  const SideInfoTotals lame = ReadSideInfoTotals(frame->header, frame->sideInfo);
  const int64_t lameFree =
      static_cast<int64_t>(lame.mainDataBegin) + AreaBytes(frame->header) - frame->mainDataBytes;
  const int64_t wanted = (lameFree < limit ? lameFree : limit) - kFreeMargin;
  const uint32_t index = (frame->header >> 12) & 15u;
  const uint32_t padding = (frame->header >> 9) & 1u;
  uint32_t header = 0;
  uint32_t holding = 0; // the first that holds the bytes, when none keeps enough free
  for (uint32_t b = index; b < 15 && header == 0; ++b) {
    for (uint32_t p = b == index ? padding : 0; p < 2 && header == 0; ++p) {
      const uint32_t candidate = WithBitrate(frame->header, b, p);
      const int64_t free = start + AreaBytes(candidate) - (from + bytes);
      if (free < 0) continue;
      if (holding == 0) holding = candidate;
      if (free >= wanted) header = candidate;
    }
  }
  if (header == 0) header = holding;
  if (header == 0) return kRepackNoRoom;
  if (header != frame->header) ++muxer->raisedFrames;
  const int64_t end = start + AreaBytes(header);
  if (end - muxer->areaBase > kAreaCapacity) return kRepackBadFrame;

  MuxerFrame& f = muxer->frames[(muxer->frameFirst + muxer->frameCount) % kMaxPendingFrames];
  ++muxer->frameCount;
  f.header = header;
  f.crcBytes = frame->crcBytes;
  f.sideInfoBytes = frame->sideInfoBytes;
  std::memcpy(f.sideInfo, frame->sideInfo, frame->sideInfoBytes);
  WriteMainDataBegin(header, f.sideInfo, static_cast<uint32_t>(start - from));
  f.areaStart = start;
  f.areaEnd = end;
  muxer->areasEnd = end;

  ZeroFill(muxer, from);
  uint8_t* to = muxer->area + (from - muxer->areaBase);
  std::memcpy(to, frame->mainData, frame->mainDataBytes);
  if (extraBytes) std::memcpy(to + frame->mainDataBytes, extra, extraBytes);
  muxer->writePos = from + bytes;
  muxer->enhancementBytes += extraBytes;
  return EmitComplete(muxer, false) ? kRepackOk : kRepackSinkFailed;
}

RepackResult RepackMuxerFlush(RepackMuxer* muxer) {
  return EmitComplete(muxer, true) ? kRepackOk : kRepackSinkFailed;
}
