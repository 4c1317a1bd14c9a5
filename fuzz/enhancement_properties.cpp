// The enhancement properties of enhancement_properties.h.
#include "fuzz/enhancement_properties.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/frame_header.h"
#include "engine/bit_reader.h"
#include "enhance/enhancement.h"
#include "enhance/filters.h"
#include "enhance/frame_writer.h"

namespace fuzz {
namespace {

// Turns one fuzz input into three checks run in order, where the first broken one returns its
// message and nullptr means that all held. Three leading bytes choose the carrier, the chunk
// length and the read plan; the rest is packed into silent frames and decoded. A single ByteTaker
// over that same rest then feeds the frame writer's round trip and after it the comparison of the
// mixer's two forms, so the number of bytes the round trip takes decides where the mixer's input
// begins.
constexpr size_t kCarrierBytes = 3;
constexpr size_t kMostFrames = 12; // decoding dominates the time of a run

// Hands out the input's bytes in turn, over and over; zeros for an empty input.
struct ByteTaker {
  const uint8_t* data;
  size_t size;
  // Counts on without being reset; Next reduces it modulo size, so with 3 bytes the fourth call
  // gives byte 0 again.
  size_t at;
  uint32_t Next() { return size ? data[at++ % size] : 0u; }
  uint32_t Next16() { return Next() << 8 | Next(); }
};

// Silent frames (every part2_3_length and main_data_begin 0) whose main data, all of it
// ancillary, is the input's bytes, as kelvo-mux --silent lays them out.
std::vector<uint8_t> Carriers(uint32_t choice, size_t chunk, const uint8_t* data, size_t size) {
  static const uint32_t kVersionBits[3] = {3, 2, 0}; // MPEG-1, 2, 2.5
  // The 18 choices split into version (choice % 3), rate index (choice / 3 % 3) and channels
  // (choice / 9): 13 gives MPEG-2, rate index 1 and two channels.
  const uint32_t channels = (choice / 9) % 2 + 1;
  // Sync bits, version, Layer III, no CRC, rate index, and mode 3 for mono. Choice 0 gives
  // 0xFFFB00C0, to which the loop adds the bitrate index, so the first candidate is 0xFFFB10C0.
  const uint32_t base = 0xFFE00000u | kVersionBits[choice % 3] << 19 | 1u << 17 | 1u << 16 |
                        (choice / 3) % 3 << 10 | (channels == 1 ? 3u : 0u) << 6;
  uint32_t header = 0;
  FrameHeaderFields fields{};
  // Takes the lowest bitrate whose frame has room for the chunk after header and side information.
  // Indices 0 (free format) and 15 (invalid) are left out. The loop ends as soon as a header is
  // chosen, so fields still describes that header below.
  for (uint32_t index = 1; index < 15 && header == 0; ++index) {
    const uint32_t candidate = base | index << 12;
    if (FrameHeaderParse(candidate, &fields) &&
        fields.frameBytes >= 4 + fields.sideInfoBytes + chunk)
      header = candidate;
  }
  std::vector<uint8_t> stream;
  // No bitrate holds the chunk: the empty stream goes to CheckDecoding as it is.
  if (header == 0) return stream;
  // An empty input still gives one frame, and bytes past kMostFrames chunks are not carried.
  for (size_t at = 0, n = 0; (at < size || n == 0) && n < kMostFrames; at += chunk, ++n) {
    const size_t start = stream.size();
    stream.resize(start + fields.frameBytes, 0);
    for (int i = 0; i < 4; ++i)
      stream[start + i] = static_cast<uint8_t>(header >> (24 - 8 * i));
    const size_t take = size - at < chunk ? size - at : chunk;
    // The guard keeps an empty input from forming a copy of nothing; a short last chunk leaves the
    // rest of its frame at the zeros resize put there.
    if (at < size) std::memcpy(&stream[start + 4 + fields.sideInfoBytes], data + at, take);
  }
  return stream;
}

// A level the resolution can store: a field of resolution + 6 bits times the level step.
int32_t Level(ByteTaker& t, int32_t resolution) {
  const uint32_t shift = EnhancementLevelShift(static_cast<uint32_t>(resolution));
  // Resolution 0 draws from a 6-bit field, 0..63, and resolution 3 from a 9-bit one, 0..511,
  // before the shift scales it to level units.
  return static_cast<int32_t>((t.Next16() % (1u << (resolution + 6))) << shift);
}

// A set a full frame can carry: uncarried fields are 0.
EnhancementParams FullSet(ByteTaker& t) {
  // Starts from zeros because the round trip compares whole sets with memcmp: bands, channels and
  // tones that are not filled in below must hold 0.
  EnhancementParams p{};
  p.noiseBandCount = static_cast<int32_t>(t.Next() % 8);
  p.levelResolution = static_cast<int32_t>(t.Next() % 4);
  p.channelCount = static_cast<int32_t>(t.Next() % 3);
  p.frameMode = static_cast<int32_t>(t.Next() % 4);
  // Gives -1..3, the one field here that can be negative.
  p.transientQuarter = static_cast<int32_t>(t.Next() % 5) - 1;
  for (int k = 0; k < 4; ++k) {
    p.toneEnabled[k] = static_cast<int32_t>(t.Next() & 1u);
    p.toneFrequency[k] = p.toneEnabled[k] ? static_cast<int32_t>(t.Next() % 128) : 0;
  }
  for (int32_t c = 0; c < p.channelCount; ++c) {
    for (int32_t j = 0; j < p.noiseBandCount; ++j)
      p.noiseLevel[c][j] = Level(t, p.levelResolution);
    for (int k = 0; k < 4; ++k)
      p.toneLevel[c][k] = p.toneEnabled[k] ? Level(t, p.levelResolution) : 0;
  }
  return p;
}

// A value near current within 0..top in steps of the level step, or a fresh one.
int32_t Near(ByteTaker& t, int32_t current, int32_t top, uint32_t shift) {
  const uint32_t pick = t.Next();
  // The top bit asks for a fresh value, whose low bits are cleared to land on a level step: with
  // shift 2, 13 becomes 12.
  if (pick & 0x80u)
    return static_cast<int32_t>(t.Next16() % static_cast<uint32_t>(top + 1)) >> shift << shift;
  // Moves by -16..16 steps: pick 20 with shift 1 adds 4 * 2 = 8. The step is multiplied in because
  // the count may be negative. A result out of range falls back to current instead of being
  // clamped.
  const int32_t v = current + (static_cast<int32_t>(pick % 33) - 16) * (1 << shift);
  return v < 0 || v > top ? current : v;
}

// A set a short frame may queue after current: words 0..3 kept, disabled tones keep their
// frequency at level 0, uncarried levels keep current's.
EnhancementParams ShortSet(ByteTaker& t, const EnhancementParams& current) {
  EnhancementParams p = current;
  const uint32_t shift = EnhancementLevelShift(static_cast<uint32_t>(current.levelResolution));
  // The largest level the field can store, 63 << shift at resolution 0, and itself a whole number
  // of steps.
  const int32_t top = static_cast<int32_t>(((1u << (current.levelResolution + 6)) - 1u) << shift);
  p.transientQuarter = static_cast<int32_t>(t.Next() % 5) - 1;
  for (int k = 0; k < 4; ++k) {
    p.toneEnabled[k] = static_cast<int32_t>(t.Next() & 1u);
    if (p.toneEnabled[k]) p.toneFrequency[k] = Near(t, current.toneFrequency[k], 127, 0);
  }
  for (int32_t c = 0; c < current.channelCount; ++c) {
    for (int32_t j = 0; j < current.noiseBandCount; ++j)
      p.noiseLevel[c][j] = Near(t, current.noiseLevel[c][j], top, shift);
    for (int k = 0; k < 4; ++k)
      p.toneLevel[c][k] = p.toneEnabled[k] ? Near(t, current.toneLevel[c][k], top, shift) : 0;
  }
  return p;
}

// A full frame and short frames after it, written from the bytes, parse back to their sets.
const char* CheckWriterRoundTrip(ByteTaker& t) {
  // At most four sets, as many as the ring has slots. Each frame is held to 63 bytes, so before
  // the fourth write length is at most 189 and the 64 bytes offered to the writer still fit into
  // the 256 of stream.
  EnhancementParams sets[4];
  uint8_t stream[4 * 64];
  uint32_t length = 0;
  uint32_t written = 0;
  sets[0] = FullSet(t);
  uint32_t n = EnhancementWriteFullFrame(&sets[0], stream, 64, nullptr);
  if (n == 0) return nullptr; // a set the syntax cannot carry: refusing it is right
  if (n < 7 || n > 63) return "a full frame of a length outside 7..63";
  length = n;
  written = 1;
  EnhancementParams current = sets[0];
  // The short frames are numbered 1, 2, 0.
  for (uint32_t sequence = 1; written < 4; sequence = (sequence + 1) % 3) {
    const EnhancementParams next = ShortSet(t, current);
    n = EnhancementWriteShortFrame(&current, &next, sequence, stream + length, 64, nullptr);
    // A refused short frame ends the list, but the frames written before it are still parsed and
    // compared.
    if (n == 0) break;
    if (n < 3 || n > 63) return "a short frame of a length outside 3..63";
    sets[written++] = next;
    length += n;
    // The next short frame is written against current, so it must advance here; the set expected
    // from the parser is the copy of next saved above.
    EnhancementApplyShortFrame(&current, &next);
  }

  EnhancementState* state = EnhancementCreate();
  if (state == nullptr) return "EnhancementCreate failed";
  PlannedSource memory{stream, length, 0, DecodePlan(), 0};
  uint8_t buffer[512];
  BitReader reader;
  BitReaderInit(&reader, sizeof buffer, buffer, PlannedSource::Read, &memory);
  BitReaderOwe(&reader, length);
  const char* broken = nullptr;
  uint32_t parsed = 0;
  // One call more than there are frames, so the loop ends even if the parser goes on reporting
  // bytes taken.
  for (uint32_t call = 0; call <= written && !broken; ++call) {
    const uint32_t taken = ParseEnhancementFrame(state, &reader);
    // Emptied after every call, before taken is looked at, so that a set queued by the last call
    // is compared too and the ring does not fill up.
    while (state->ringCount > 0 && !broken) {
      const EnhancementParams& got = state->ring[state->ringRead];
      // The count is tested first, since a surplus set has no entry in sets to be compared with.
      if (parsed >= written || std::memcmp(&got, &sets[parsed], sizeof got) != 0)
        broken = "a written enhancement frame parsed to another set";
      ++parsed;
      state->ringRead = (state->ringRead + 1) & 3u;
      --state->ringCount;
    }
    if (taken == 0) break;
  }
  if (!broken && parsed != written) broken = "a written enhancement frame was not taken";
  if (!broken && BitReaderRemaining(&reader) != 0)
    broken = "the parser left bytes of written frames unread";
  EnhancementDestroy(state);
  return broken;
}

// Truncates towards zero and saturates: 0.5 gives 16384, 1.0 would be 32768 and gives 32767.
int16_t To16(double v) {
  const double q = std::trunc(v * 32768.0);
  if (q >= 32767.0) return 32767;
  if (q <= -32768.0) return -32768;
  return static_cast<int16_t>(q);
}

// The mixer rebuilt from its one-step operations, in the block form's order.
void MixOneStep(EnhancementState* state, const double* pcm, int32_t nc, uint32_t steps,
                int16_t* out, int fullRate) {
  EnhancementFilters& filters = state->filters;
  const double* input = pcm;
  for (uint32_t step = 0; step < steps; step++) {
    double e[2] = {0.0, 0.0};
    GeneratorStep(state, nc, e);
    // One generator step serves two output frames. At full rate each of them takes its own input
    // frame, hence the extra advance after the first; otherwise both are interpolated from a
    // single input frame.
    for (int w = 0; w < 2; w++) {
      // In mono input[1] would be the next frame's sample, or lie past the end.
      double p[2] = {input[0], nc == 2 ? input[1] : 0.0};
      if (fullRate) {
        FullRateDelayExchange(&filters.fullRateDelay, p);
        if (w == 0) input += nc;
      } else {
        LowBandInterpolate(&filters.lowBandInterpolator, w, nc, p);
      }
      HighBandInterpolate(&filters.highBandInterpolator, w, nc, e);
      for (int32_t c = 0; c < nc; c++)
        *out++ = To16(p[c] + e[c]);
    }
    input += nc;
  }
}

// Doubles compare with ==: the block form may differ from the one-step form in a zero's sign.
bool SameValues(const double* a, const double* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (!(a[i] == b[i])) return false;
  return true;
}

// For active only null or not is compared, not the address or what it points at. Nested arrays are
// walked as flat runs from their first element, so the counts must follow any change of the array
// sizes.
bool SameState(const EnhancementState& a, const EnhancementState& b) {
  const EnhancementFilters& f = a.filters;
  const EnhancementFilters& g = b.filters;
  return a.framePos == b.framePos && a.frameLength == b.frameLength && a.quarter == b.quarter &&
         a.ringRead == b.ringRead && a.ringCount == b.ringCount &&
         (a.active == nullptr) == (b.active == nullptr) &&
         SameValues(a.tonePhase, b.tonePhase, 4) &&
         SameValues(a.toneIncrement, b.toneIncrement, 4) &&
         SameValues(&a.toneAmplitude[0][0], &b.toneAmplitude[0][0], 8) &&
         SameValues(&a.noiseGain[0][0], &b.noiseGain[0][0], 16) &&
         f.noiseRandomState == g.noiseRandomState &&
         f.noiseFilterBank.position == g.noiseFilterBank.position &&
         SameValues(f.noiseFilterBank.stage1, g.noiseFilterBank.stage1, 128) &&
         SameValues(&f.noiseFilterBank.stage2[0][0], &g.noiseFilterBank.stage2[0][0], 256) &&
         SameValues(&f.noiseFilterBank.stage3[0][0], &g.noiseFilterBank.stage3[0][0], 512) &&
         f.lowBandInterpolator.position == g.lowBandInterpolator.position &&
         f.highBandInterpolator.position == g.highBandInterpolator.position &&
         SameValues(&f.lowBandInterpolator.history[0][0], &g.lowBandInterpolator.history[0][0],
                    272) &&
         SameValues(&f.highBandInterpolator.history[0][0], &g.highBandInterpolator.history[0][0],
                    272) &&
         f.fullRateDelay.position == g.fullRateDelay.position &&
         SameValues(&f.fullRateDelay.frames[0][0], &g.fullRateDelay.frames[0][0], 136);
}

// Does not look for room: the caller queues only while fewer than two sets wait in the four slots.
void Queue(EnhancementState* state, const EnhancementParams& set) {
  state->ring[state->ringWrite] = set;
  state->ringWrite = (state->ringWrite + 1) & 3u;
  state->ringCount += 1;
}

// The block and one-step forms of the mixer over sets and samples from the bytes.
const char* CheckMixerForms(ByteTaker& t, uint32_t choice) {
  const int32_t nc = static_cast<int32_t>((choice / 9) % 2 + 1);
  const int fullRate = choice % 3 == 0 ? 1 : 0;
  EnhancementState* created = EnhancementCreate();
  if (created == nullptr) return "EnhancementCreate failed";
  // Both states are copies of one created state, so they start equal and a later difference comes
  // from the form of the mixer.
  EnhancementState a = *created;
  EnhancementState b = *created;
  EnhancementDestroy(created);
  static const uint32_t kSteps[] = {16, 32, 1, 7, 33, 64, 5, 40};
  // Room for the largest call: 64 steps of two frames in two channels, 256 values.
  double pcm[2 * 64 * 2];
  int16_t want[2 * 64 * 2];
  int16_t got[2 * 64 * 2];
  const uint32_t calls = 1 + t.Next() % 24;
  for (uint32_t call = 0; call < calls; ++call) {
    // Sets for either channel layout, and of any shape the generator may meet.
    if (a.ringCount < 2 && (t.Next() & 3u) != 0) {
      EnhancementParams set = FullSet(t);
      if (t.Next() & 1u) set.channelCount = nc;
      Queue(&a, set);
      Queue(&b, set);
    }
    const uint32_t pick = t.Next();
    // Three picks in four use the usual step count for the rate, the others an entry of kSteps:
    // pick 196 gives index 4, 33 steps.
    const uint32_t steps = pick < 192 ? (fullRate ? 16u : 32u) : kSteps[pick % 8];
    const uint32_t frames = (fullRate ? 2u : 1u) * steps;
    // The factor 1.25 takes samples past full scale, so that saturation is compared as well.
    for (uint32_t i = 0; i < frames * static_cast<uint32_t>(nc); ++i)
      pcm[i] = (static_cast<double>(static_cast<int16_t>(t.Next16())) / 32768.0) * 1.25;
    MixOneStep(&a, pcm, nc, steps, want, fullRate);
    MixEnhancement(&b, pcm, nc, steps, got, fullRate);
    if (std::memcmp(want, got, 2 * steps * static_cast<uint32_t>(nc) * sizeof want[0]) != 0)
      return "the block mixer's samples differ from the one-step operations'";
    if (!SameState(a, b)) return "the block mixer's state differs from the one-step operations'";
    // A set for the other layout blocks the ring for good; once it has played, drop it.
    if (a.ringCount > 0 && a.ring[a.ringRead].channelCount != nc) {
      for (EnhancementState* state : {&a, &b}) {
        state->ringRead = (state->ringRead + 1) & 3u;
        state->ringCount -= 1;
      }
    }
  }
  return nullptr;
}

} // namespace

const char* CheckEnhancementInput(const uint8_t* data, size_t size, AllocationCount allocations) {
  // Missing control bytes count as 0, so inputs shorter than three bytes, even empty ones, run all
  // three checks.
  uint8_t head[kCarrierBytes] = {0, 0, 0};
  for (size_t i = 0; i < kCarrierBytes && i < size; ++i)
    head[i] = data[i];
  const size_t skip = size < kCarrierBytes ? size : kCarrierBytes;
  const uint32_t choice = head[0] % 18u;
  const std::vector<uint8_t> stream = Carriers(choice, 1u + head[1], data + skip, size - skip);
  DecodePlan plan = PlanFromBytes(&head[2], 1);
  if (const char* broken = CheckDecoding(stream.data(), stream.size(), plan, allocations))
    return broken;
  ByteTaker t{data + skip, size - skip, 0};
  if (const char* broken = CheckWriterRoundTrip(t)) return broken;
  return CheckMixerForms(t, choice);
}

} // namespace fuzz
