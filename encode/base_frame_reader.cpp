// Frames out of lame's byte stream, and each frame's main data out of the reservoir.
#include "encode/base_frame_reader.h"

#include <cstring>

#include "core/frame_header.h"
#include "core/layer3_side_info.h"
#include "stream/info_frame.h"

namespace {

// 65536 bytes bound what may wait between a push and the calls that take frames; a push that would
// exceed this is refused whole.
constexpr uint32_t kPendingCapacity = 1u << 16;
// A back-reference of 511 bytes and the largest main data area (MPEG-1 320 kbit/s, 32 kHz).
constexpr uint32_t kAreaCapacity = 4096;
constexpr uint32_t kKeptAreaBytes = 511;

} // namespace

// Clears the struct without releasing anything, so a reader already in use must go through
// BaseFrameReaderFree first.
bool BaseFrameReaderInit(BaseFrameReader* reader, const EncodeMemory& memory,
                         bool expectInfoFrame) {
  *reader = BaseFrameReader{};
  reader->memory = memory;
  reader->expectInfoFrame = expectInfoFrame;
  reader->pending = EncodeAllocate<uint8_t>(memory, kPendingCapacity);
  reader->areas = EncodeAllocate<uint8_t>(memory, kAreaCapacity);
  reader->pendingCapacity = kPendingCapacity;
  // One allocation may have succeeded; the free skips the null one.
  if (!reader->pending || !reader->areas) {
    BaseFrameReaderFree(reader);
    return false;
  }
  return true;
}

void BaseFrameReaderFree(BaseFrameReader* reader) {
  EncodeRelease(reader->memory, reader->pending);
  EncodeRelease(reader->memory, reader->areas);
  // Nulling both pointers makes a second free harmless.
  reader->pending = nullptr;
  reader->areas = nullptr;
}

bool BaseFrameReaderPush(BaseFrameReader* reader, const uint8_t* bytes, uint32_t count) {
  const uint32_t waiting = reader->pendingEnd - reader->pendingStart;
  // Taken frames are dropped only here, even when the push then fails, so a BaseFrame's bytes
  // pointer does not survive this call.
  if (reader->pendingStart > 0) {
    std::memmove(reader->pending, reader->pending + reader->pendingStart, waiting);
    reader->pendingStart = 0;
    reader->pendingEnd = waiting;
  }
  // Compared by subtraction, since waiting + count could wrap.
  if (count > reader->pendingCapacity - waiting) return false;
  std::memcpy(reader->pending + reader->pendingEnd, bytes, count);
  reader->pendingEnd += count;
  return true;
}

uint32_t BaseFrameReaderLeftover(const BaseFrameReader* reader) {
  return reader->pendingEnd - reader->pendingStart;
}

BaseFrameResult BaseFrameReaderNext(BaseFrameReader* reader, BaseFrame* frame) {
  const uint32_t waiting = reader->pendingEnd - reader->pendingStart;
  if (waiting < 4) return kBaseFrameNone;
  const uint8_t* at = reader->pending + reader->pendingStart;
  const uint32_t header = FrameHeaderWord(at);
  FrameHeaderFields fields{};
  // Nothing is consumed before the whole frame is there, so a bad header gives the same result on
  // every further call until the reader is freed.
  if (!FrameHeaderParse(header, &fields)) return kBaseFrameDamaged;
  // Every frame of the base has the first frame's version and rate.
  if (reader->frames > 0 && !FrameHeadersCompatible(header, reader->firstHeader)) {
    return kBaseFrameDamaged;
  }
  const uint32_t before = 4 + fields.crcBytes + fields.sideInfoBytes;
  // The first test keeps the unsigned subtraction from wrapping; the second allows an area of at
  // most 4096 - 511 = 3585 bytes.
  if (fields.frameBytes <= before || fields.frameBytes - before > kAreaCapacity - kKeptAreaBytes) {
    return kBaseFrameDamaged;
  }
  if (waiting < fields.frameBytes) return kBaseFrameNone;
  reader->pendingStart += fields.frameBytes;

  *frame = BaseFrame{};
  frame->header = header;
  frame->crcBytes = fields.crcBytes;
  frame->sideInfoBytes = fields.sideInfoBytes;
  std::memcpy(frame->sideInfo, at + 4 + fields.crcBytes, fields.sideInfoBytes);
  frame->length = fields.frameBytes;
  frame->bytes = at;
  if (reader->frames++ == 0) {
    reader->firstHeader = header;
    InfoFrame info;
    frame->infoFrame = reader->expectInfoFrame || ParseInfoFrame(at, fields.frameBytes, &info);
    // The info frame's bytes stay out of the reservoir, and its mainData stays null.
    if (frame->infoFrame) return kBaseFrameTaken;
  }

  // This frame's area joins the history; its main data starts main_data_begin bytes before.
  const uint32_t area = fields.frameBytes - before;
  // Taken before the append, because main_data_begin counts back from this frame's own area: with
  // 511 bytes held and a begin of 100, the main data starts at 411.
  const uint32_t areaStart = reader->areaBytes;
  std::memcpy(reader->areas + areaStart, at + before, area);
  reader->areaBytes += area;
  const SideInfoTotals totals = ReadSideInfoTotals(header, frame->sideInfo);
  const uint32_t mainBytes = (totals.part23Bits + 7) / 8;
  // Testing the back-reference first keeps the subtraction below from wrapping.
  if (totals.mainDataBegin > areaStart || mainBytes > kMaxFrameMainData ||
      areaStart - totals.mainDataBegin + mainBytes > reader->areaBytes) {
    return kBaseFrameDamaged;
  }
  std::memcpy(reader->mainData, reader->areas + areaStart - totals.mainDataBegin, mainBytes);
  // The bits after the last granule are padding, or the next frame's: ours are zeros.
  if (totals.part23Bits % 8 != 0) {
    // For 13 bits, mainBytes is 2 and the mask 0xFF00 >> 5 cuts to 0xF8, keeping the last byte's
    // top five bits.
    reader->mainData[mainBytes - 1] &= static_cast<uint8_t>(0xFF00u >> (totals.part23Bits % 8));
  }
  // Points into the reader's one buffer, which the next audio frame overwrites.
  frame->mainData = reader->mainData;
  frame->mainDataBytes = mainBytes;

  // The newest bytes are kept: of 900, the first 389 go.
  if (reader->areaBytes > kKeptAreaBytes) {
    const uint32_t drop = reader->areaBytes - kKeptAreaBytes;
    std::memmove(reader->areas, reader->areas + drop, kKeptAreaBytes);
    reader->areaBytes = kKeptAreaBytes;
  }
  return kBaseFrameTaken;
}
