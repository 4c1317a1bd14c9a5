// The decoder instance record and the library's internal stage interfaces.
#pragma once

#include <cstdint>

#include "core/frame_header.h"
#include "engine/bit_reader.h"
#include "engine/decoder.h"

struct EnhancementState;

constexpr uint32_t kDecoderMagic = 0xDEC0DE13u;
constexpr uint32_t kReservoirCapacity = 4096;

enum DecoderState : int32_t {
  kExpectHeader = 0,
  kHeaderHeld = 1,
  kInFrame = 2,
  kLostSync = 3,
};

// Layer III side information of the current frame, indexed [granule][channel].
struct SideInfo {
  uint32_t main_data_begin;
  uint32_t scfsi[2][4];
  uint32_t part2_3_length[2][2];
  uint32_t big_values[2][2];
  uint32_t global_gain[2][2];
  uint32_t scalefac_compress[2][2];
  uint32_t window_switching_flag[2][2];
  uint32_t block_type[2][2];
  uint32_t mixed_block_flag[2][2];
  uint32_t table_select[2][2][3];
  uint32_t subblock_gain[2][2][3];
  uint32_t region_count[2][2][2]; // region0_count, region1_count
  uint32_t preflag[2][2];
  uint32_t scalefac_scale[2][2];
  uint32_t count1table_select[2][2];
};

// Sample frames of one synthesis slot, and the room a granule's 18 slots of decoded samples
// (full scale 1.0, interleaved by channel) take before they are emitted.
constexpr uint32_t kSlotFrames = 32;
constexpr uint32_t kGranuleSlots = 18;
typedef double GranuleSlots[kGranuleSlots][2 * kSlotFrames];

// The output window of DecoderSetOutputWindow, in output sample frames.
struct OutputWindow {
  int64_t position; // number of the first sample frame of the next slot
  int64_t start;
  int64_t end; // < 0: no end
};

// DecoderSetEqualiser's settings on their way to the decoding thread: a sequence lock, odd
// while a setter writes. Plain words that only engine/equaliser_mailbox.cpp touches, and only
// through the compiler's atomic operations: so the instance stays a plain record that a zeroed
// allocation starts and an assignment copies, and each double, as two 32-bit words, is a
// lock-free access in 32-bit builds too.
constexpr uint32_t kEqualiserWords = 2 + 2 * (1 + DECODER_EQ_BANDS); // on, preamp, bands
struct EqualiserMailbox {
  uint32_t sequence; // moves by 2 per setting; 0: never set
  uint32_t words[kEqualiserWords];
};

// The settings the decoding thread took up and the per-line gains built from them for one
// rate: long blocks' 576 lines and short windows' 192 (each window's line f at the same gain).
struct EqualiserTables {
  uint32_t taken;  // the mailbox sequence of the settings below
  int32_t active;  // on, and some gain or the preamp not 0 dB
  int32_t rate;    // the stream's own rate the gains are for; 0: not built
  int32_t version; // and its version, which sets the enhancement's rate
  DecoderEqualiser settings;
  double longGain[576];
  double shortGain[192];
};

struct DecoderInstance {
  uint32_t magic;
  ReadCallback readCallback;
  void* readUser;
  PcmSink pcmSink;
  void* sinkUser;
  int32_t state;
  uint32_t header;
  FrameHeaderFields frame; // what the current header says, from core/frame_header
  int32_t version;
  int32_t layer;
  int32_t bitrate;
  int32_t sampleRate;
  int32_t channels;
  int32_t enhancement;
  int32_t enhancementActive;
  int32_t enhancementOff; // DecoderSetEnhancement(0); a new instance is zeroed: on
  BitReader reservoir;
  double overlap[2][32][18];
  int32_t synthIndex;
  // Per channel and half, 16 columns (one per slot, see layer3/synthesis.cpp) of 17 rows: a
  // column's rows are neighbours, so the window pass loads rows in vectors.
  double synthStore[2][2][16][17];
  SideInfo sideInfo;
  uint32_t scalefac_l[2][23];
  uint32_t scalefac_s[2][2][13][3];
  // MPEG-2/2.5 intensity stereo: 1 where the right channel's position is the illegal
  // value of its partition (the band is then not intensity coded).
  uint8_t intensityIllegal_l[23];
  uint8_t intensityIllegal_s[13][3];
  EnhancementState* enhancementState;
  OutputWindow window;
  // DecoderSetOutputGain: 0 (as a new instance is zeroed) while the gain is 1.0, so that the
  // samples are then converted without a multiply.
  int32_t scaleOutput;
  double outputGain;
  EqualiserMailbox equaliserMailbox;
  EqualiserTables equaliser;
};

// The library keeps the instance, one allocation, within 40 KB.
static_assert(sizeof(DecoderInstance) <= 40 * 1024, "the decoder instance stays within 40 KB");

inline bool ValidInstance(const DecoderInstance* instance) {
  return instance != nullptr && instance->magic == kDecoderMagic;
}

// The header fields the stages read (the frame's arithmetic is in core/frame_header).
inline uint32_t HeaderSamplingIndex(uint32_t header) {
  return (header >> 10) & 3u;
}
inline uint32_t HeaderMode(uint32_t header) {
  return (header >> 6) & 3u;
}
inline bool HeaderMidSide(uint32_t header) {
  return (header >> 5) & 1u;
}
inline bool HeaderIntensity(uint32_t header) {
  return (header >> 4) & 1u;
}
inline bool HeaderJointStereo(uint32_t header) {
  return HeaderMode(header) == 1u;
}

// Row of the scale-factor band tables: sampling index, +3 for MPEG-2, +6 for MPEG-2.5.
inline uint32_t RateRow(const DecoderInstance* instance) {
  uint32_t row = HeaderSamplingIndex(instance->header);
  if (instance->version == 20) row += 3;
  if (instance->version == 25) row += 6;
  return row;
}

// Mid/side frames fold 1/sqrt(2) into the global gain of both channels.
inline bool MidSideFrame(const DecoderInstance* instance) {
  return instance->channels == 2 && HeaderJointStereo(instance->header) &&
         HeaderMidSide(instance->header);
}

// ReadExact: reads (or with a null buffer skips) n bytes; returns how many were got.
uint32_t ReadExact(DecoderInstance* instance, uint8_t* buffer, uint32_t n);

// Frame driver: decodes one frame once its header is accepted and its CRC skipped.
int DecodeFrameBody(DecoderInstance* instance);

// Ancillary data: reads the frame's enhancement frames after the last granule's Huffman
// data, then sets the enhancement indicator and, once enhanced, the output rate.
void ReadAncillaryData(DecoderInstance* instance);

// The equaliser settings DecoderSetEqualiser published, when their sequence differs from
// *taken and a setter is not writing them just now: copies them, moves *taken, returns true.
bool EqualiserCollect(DecoderInstance* instance, DecoderEqualiser* settings, uint32_t* taken);

// PCM output: emits a granule's slots in order (each converted to 16 bits, or mixed with the
// enhancement), delivering to the sink what lies inside the output window.
void EmitGranule(DecoderInstance* instance, const GranuleSlots& slots);
// Position 0, start 0, no end.
void OutputWindowReset(DecoderInstance* instance);
