// Writer of enhancement frames, the inverse of ParseEnhancementFrame: used by the kelvo-mux
// test-stream tool and by the tests. Writes into the caller's buffer; allocates nothing.
//
// Contract: a frame is written only when ParseEnhancementFrame, given the same reference set
// (for short frames), would decode exactly the requested set, all 37 words. Otherwise nothing
// is written, 0 is returned and *error (when given) says why. In particular nothing is rounded:
// a level that is not a multiple of the level step, or that a short frame cannot reach from
// the reference value, is an error.
#pragma once

#include <cstdint>

#include "enhance/enhancement.h"

enum EnhancementWriteError : uint32_t {
  kEnhancementWriteOk = 0,
  kEnhancementWriteNoRoom = 1,      // the frame is longer than the buffer's capacity
  kEnhancementWriteBadField = 2,    // a field outside what its syntax can carry
  kEnhancementWriteUnreachable = 3, // the parser would decode a different set
};

// The step of stored levels: 4, 2, 1, 1 for levelResolution 0..3 (the shift s is its log2).
uint32_t EnhancementLevelShift(uint32_t levelResolution);

// A full frame (sync word, length byte, fixed-width payload) decoding to *params. Fields the
// syntax does not carry (frequencies and levels of disabled tones, noise levels from
// noiseBandCount on, groups from channelCount on) must be 0. channelCount may be 0..2 only:
// a set has room for two channel groups. Returns the bytes written, 7..63, or 0.
uint32_t EnhancementWriteFullFrame(const EnhancementParams* params, uint8_t* out, uint32_t capacity,
                                   uint32_t* error);

// A short frame carrying `sequence` (0..3; only 0..2 can ever be taken) that turns the parser's
// reference set *current into the queued set *next. Words 0..3 of *next must equal those of
// *current, disabled tones keep current's frequency and get level 0, uncarried noise levels
// and channel groups keep current's values. Returns the bytes written, 3..63, or 0.
uint32_t EnhancementWriteShortFrame(const EnhancementParams* current, const EnhancementParams* next,
                                    uint32_t sequence, uint8_t* out, uint32_t capacity,
                                    uint32_t* error);

// What the parser does to its reference set on taking a short frame that queued *next: words
// 9..36 follow the queued set, words 0..8 stay. After a full frame the reference set is simply
// the queued set.
void EnhancementApplyShortFrame(EnhancementParams* current, const EnhancementParams* next);

// The code word of delta under delta code 0, 1 or 2, right-aligned in *word. Returns its
// length in bits (1..11), or 0 when the code has no word for the delta.
uint32_t EncodeDelta(uint32_t code, int32_t delta, uint32_t* word);
