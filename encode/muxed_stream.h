// The stream the encoder writes: lame's bytes in, split into frames, each audio frame given
// its enhancement bytes and re-laid by the muxer, out to the caller's write function; and at
// the end lame's info frame made true of what was written.
#pragma once

#include <cstdint>

#include "encode/base_frame_reader.h"
#include "encode/encode_memory.h"
#include "encode/kelvo_encode.h"
#include "encode/repack_muxer.h"

constexpr uint32_t kMaxInfoFrameBytes = 2048;
// Two or three enhancement frames of at most 63 bytes.
constexpr uint32_t kMaxEnhancementBytes = 3 * 63;

// The enhancement bytes of audio frame `frame` (0 = the first after the info frame) into out;
// returns their count, 0 on failure.
typedef uint32_t (*ExtraBytesFunction)(void* user, int64_t frame, uint8_t* out, uint32_t capacity);

struct MuxedStream {
  EncodeMemory memory;
  BaseFrameReader reader;
  RepackMuxer muxer;
  KelvoEncodeWrite write;
  void* writeUser;
  ExtraBytesFunction extra;
  void* extraUser;
  int32_t failure; // the first failure (KELVO_ENCODE_...), reported again by every call

  int64_t audioFrames; // written
  int64_t baseFrames;  // taken from lame
  int64_t baseBytes;   // of the audio frames as lame made them
  int64_t streamBytes; // of the audio frames written
  uint16_t musicCrc;
  uint64_t* offsets; // of every written audio frame from the first, for the seek table
  uint64_t offsetCapacity;
  uint32_t firstBitrateIndex;
  bool variable;
  uint32_t lastHeader; // of the last frame from lame

  uint8_t infoFrame[kMaxInfoFrameBytes];
  uint32_t infoFrameBytes; // 0: the base has none
  bool infoFrameFinal;
  uint8_t extraBytes[kMaxEnhancementBytes];
};

// expectInfoFrame: as for BaseFrameReaderInit.
int32_t MuxedStreamInit(MuxedStream* stream, const EncodeMemory& memory, bool rewrap,
                        bool expectInfoFrame, KelvoEncodeWrite write, void* writeUser,
                        ExtraBytesFunction extra, void* extraUser);
void MuxedStreamFree(MuxedStream* stream);

// Writes frame as the stream's info frame, for a base that has none of its own: its fields
// come with MuxedStreamFinish. Before any push.
int32_t MuxedStreamWriteInfoFrame(MuxedStream* stream, const uint8_t* frame, uint32_t length);

// lame's next bytes; every frame they complete is written.
int32_t MuxedStreamPush(MuxedStream* stream, const uint8_t* bytes, uint32_t count);

// Writes the frames still held. finalInfo is lame's info frame as it stands at the end (null
// when the base has none); it is rewritten for the stream written, for MuxedStreamInfoFrame.
// When its end padding is too short for the enhancement path's delay, one silent frame with
// enhancement frames is added and counted in the padding.
int32_t MuxedStreamFinish(MuxedStream* stream, const uint8_t* finalInfo, uint32_t length);

// The rewritten info frame once finished; its length, 0 when none.
uint32_t MuxedStreamInfoFrame(const MuxedStream* stream, uint8_t* buffer, uint32_t capacity);
