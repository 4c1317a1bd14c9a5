// Splits the bytes lame writes into frames and gathers each audio frame's own main data out
// of the bit reservoir (main_data_begin bytes back, part2_3_length bits long), so that the
// muxer can lay it anew.
#pragma once

#include <cstdint>

#include "encode/encode_memory.h"

// Longest main data of one frame: four granule-channels of at most 4095 bits.
constexpr uint32_t kMaxFrameMainData = 2048;

struct BaseFrame {
  uint32_t header;
  uint32_t crcBytes;
  uint32_t sideInfoBytes;
  uint8_t sideInfo[32];
  uint32_t length;         // of the frame as lame wrote it
  const uint8_t* bytes;    // the whole frame as lame wrote it; valid until the next push
  const uint8_t* mainData; // the frame's own main data, bits after part2_3_length cleared
  uint32_t mainDataBytes;
  bool infoFrame; // the first frame, when it is lame's info frame: carries no audio
};

struct BaseFrameReader {
  EncodeMemory memory;
  uint8_t* pending; // bytes from lame not yet taken as frames
  uint32_t pendingStart;
  uint32_t pendingEnd;
  uint32_t pendingCapacity;
  // The main data areas of the latest frames, enough for any back-reference and one frame.
  uint8_t* areas;
  uint32_t areaBytes;
  uint8_t mainData[kMaxFrameMainData];
  int64_t frames; // frames taken, the info frame included
  uint32_t firstHeader;
  bool expectInfoFrame;
};

// expectInfoFrame: the first frame is an info frame whatever it holds (lame writes its
// placeholder, all zeros, first, and the tag into it only at the end); else the first frame
// counts as one when it reads as one.
bool BaseFrameReaderInit(BaseFrameReader* reader, const EncodeMemory& memory, bool expectInfoFrame);
void BaseFrameReaderFree(BaseFrameReader* reader);

// Appends bytes; false when more than the buffer holds are waiting (never with lame's output
// taken frame by frame).
bool BaseFrameReaderPush(BaseFrameReader* reader, const uint8_t* bytes, uint32_t count);

enum BaseFrameResult : int32_t {
  kBaseFrameNone = 0,    // no complete frame waiting
  kBaseFrameTaken = 1,   // *frame filled
  kBaseFrameDamaged = -1 // not a frame of the stream, or main data the reservoir cannot hold
};

// Takes the next complete frame.
BaseFrameResult BaseFrameReaderNext(BaseFrameReader* reader, BaseFrame* frame);

// Bytes still waiting that make no complete frame.
uint32_t BaseFrameReaderLeftover(const BaseFrameReader* reader);
