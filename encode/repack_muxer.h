// The re-packing muxer: lays each base frame's main data anew, followed at once by that
// frame's enhancement frames, into frames of the same headers, rewriting main_data_begin.
// The decoder reads the enhancement frames from the bytes after the last granule's
// part2_3_length bits, and only from bytes physically inside that frame's own main data area
// (up to the frame's end): so a frame's data and its enhancement frames end inside the frame,
// and the next frame's data starts after them (its back-reference never covers them). Each
// frame's data starts as early as the back-reference limit allows, so that free bytes stay
// in the reservoir; where a frame still cannot hold its bytes, it is raised to the lowest
// padding and bit rate that can. With a back-reference limit of 0 every frame holds its own
// data: the re-wrap for a base made without the reservoir.
#pragma once

#include <cstdint>

#include "encode/base_frame_reader.h"
#include "encode/encode_memory.h"

// Receives each finished frame, in order; returns false to stop.
typedef bool (*MuxedFrameSink)(void* user, const uint8_t* frame, uint32_t length);

struct MuxerFrame {
  uint32_t header;
  uint32_t crcBytes;
  uint32_t sideInfoBytes;
  uint8_t sideInfo[32];
  int64_t areaStart; // of its main data area, in the sequence of all areas
  int64_t areaEnd;
};

struct RepackMuxer {
  EncodeMemory memory;
  bool rewrap;
  MuxedFrameSink sink;
  void* sinkUser;
  // Frames whose area may still receive bytes, oldest first (a ring).
  MuxerFrame* frames;
  uint32_t frameFirst;
  uint32_t frameCount;
  // The bytes of the areas from areaBase on, up to writePos.
  uint8_t* area;
  int64_t areaBase;
  int64_t writePos;
  int64_t areasEnd; // where the next frame's area starts
  uint8_t* out;     // one finished frame
  int64_t raisedFrames;
  int64_t enhancementBytes;
};

bool RepackMuxerInit(RepackMuxer* muxer, const EncodeMemory& memory, bool rewrap,
                     MuxedFrameSink sink, void* sinkUser);
void RepackMuxerFree(RepackMuxer* muxer);

enum RepackResult : int32_t {
  kRepackOk = 0,
  kRepackNoRoom = 1,     // no padding and bit rate of the frame take its bytes
  kRepackSinkFailed = 2, // the sink refused a frame
  kRepackBadFrame = 3    // side information the muxer cannot carry over
};

// Lays one audio frame and its enhancement bytes; frames whose areas are complete go to the
// sink.
RepackResult RepackMuxerAdd(RepackMuxer* muxer, const BaseFrame* frame, const uint8_t* extra,
                            uint32_t extraBytes);

// Zeros fill the rest of the areas; every frame goes to the sink.
RepackResult RepackMuxerFlush(RepackMuxer* muxer);
