// The Kelvo enhancement layer: parameter sets carried in the ancillary data of Layer III
// frames, the per-instance state that queues and plays them, and the mixer that adds the
// synthetic upper band to the decoded audio.
#pragma once

#include <cstdint>

#include "engine/bit_reader.h"
#include "enhance/filters.h"

constexpr uint32_t kEnhancementMagic = 0xB1005BEEu;

// One decoded parameter set: 37 signed words in this order.
struct EnhancementParams {
  int32_t noiseBandCount;   // 0: noise levels carried per channel group, 0..7
  int32_t levelResolution;  // 1: level fields are levelResolution + 6 bits wide
  int32_t channelCount;     // 2: channel groups; drives the generator only if it fits
  int32_t frameMode;        // 3: bit 0 set: three 384-sample frames, else two of 576
  int32_t transientQuarter; // 4: -1, or the quarter in which every glide happens
  int32_t toneEnabled[4];   // 5..8
  int32_t toneFrequency[4]; // 9..12, 0..127
  int32_t noiseLevel[2][8]; // 13..28
  int32_t toneLevel[2][4];  // 29..36
};
static_assert(sizeof(EnhancementParams) == 37 * sizeof(int32_t), "37 words");

extern const EnhancementParams DefaultEnhancementParams;

// The decoder's equaliser on the generator's targets: factors on each noise band's gain and on
// a tone's amplitude by its frequency field, set when the settings or the rate change. on 0
// leaves the targets as the sets give them.
struct EnhancementEqualiser {
  int32_t on;
  double noise[8];
  double tone[128];
};

struct EnhancementState {
  uint32_t magic;
  int32_t indicator;         // -1 until the first complete full frame, then 0
  uint32_t sequence;         // number the next short frame must carry, 0..2
  uint32_t resync;           // 1: only a full frame is accepted next
  EnhancementParams current; // reference set of the delta coding
  uint32_t ringWrite;
  uint32_t ringRead;
  uint32_t ringCount;
  EnhancementParams ring[4];
  // Generator.
  uint32_t framePos;    // output samples into the current enhancement frame
  uint32_t frameLength; // 384 or 576
  uint32_t quarter;
  const EnhancementParams* active; // a ring entry or DefaultEnhancementParams
  double toneIncrement[4];
  double tonePhase[4];
  double toneAmplitude[2][4];
  double noiseGain[2][8];
  double toneIncrementSlope[4];
  double toneAmplitudeSlope[2][4];
  double noiseGainSlope[2][8];
  // The instance's own filter histories and noise state.
  EnhancementFilters filters;
  EnhancementEqualiser equaliser;
};

// State lifecycle; every operation does nothing (or reports -1 / 0) for a null or foreign
// state.
EnhancementState* EnhancementCreate();
void EnhancementDestroy(EnhancementState* state);
void EnhancementReset(EnhancementState* state);
int32_t EnhancementIndicator(const EnhancementState* state);

// Reads at most one enhancement frame at the reservoir's position. Returns 0 when none was
// taken, else (frameMode & 1) | 2: how many enhancement frames the Layer III frame carries.
uint32_t ParseEnhancementFrame(EnhancementState* state, BitReader* reservoir);

// Payload decoding pieces of the parser.
struct PayloadReader {
  const uint8_t* data;
  uint32_t length;
  uint32_t byteIndex;
  int32_t bitIndex; // 7 (most significant) down to 0
  uint32_t exhausted;
};
void PayloadReaderInit(PayloadReader* reader, const uint8_t* data, uint32_t length);
uint32_t PayloadReaderReadBit(PayloadReader* reader);
uint32_t PayloadReaderReadBits(PayloadReader* reader, uint32_t n); // n = 1..9
uint32_t ReadPayloadBytes(BitReader* reservoir, uint8_t* bytes, uint32_t n);
uint32_t DecodeDelta(PayloadReader* reader, uint32_t code, uint32_t shift, uint32_t previous,
                     uint32_t modulus);

// Where a tone of field value field (0..127) sounds in the output at outputRate Hz:
// (128 + field) / 512 of the rate, from a quarter of it up to just below half. The generator
// steps its phase by (128 - field) pi/128 at half the output rate, and the band split mirrors
// that into the upper half of the output.
double EnhancementToneHz(int32_t field, double outputRate);

// Generator: one step yields one value per channel (channels = 1 or 2). NoiseRandom moves
// the noise state *state to its next value and returns it.
uint32_t NoiseRandom(uint32_t* state);
void GeneratorStep(EnhancementState* state, int32_t channels, double values[2]);

// Mixes one block of 32 decoded sample frames (doubles, full scale 1.0, interleaved) with the
// enhancement into 16-bit output: steps 16 with fullRate 1 (MPEG-1, 32 frames out) or steps 32
// with fullRate 0 (MPEG-2/2.5, 64 frames out). The sums are scaled by gain before the
// conversion; a gain of exactly 1.0 multiplies nothing.
void MixEnhancement(EnhancementState* state, const double* pcm, int32_t channels, uint32_t steps,
                    int16_t* out, int fullRate, double gain = 1.0);
