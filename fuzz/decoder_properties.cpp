// The decoding properties of decoder_properties.h.
#include "fuzz/decoder_properties.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/decoder.h"

namespace fuzz {
namespace {

// Calls beyond one per input byte: the first header, the end, a reset.
constexpr long kSpareCalls = 64;

struct Sink {
  // Take adds up the counts, so a frame handed over in several calls is still measured as a whole.
  uint64_t values; // since the last decoded frame
  static int Take(DecoderInstance*, void* user, const int16_t*, uint32_t count) {
    static_cast<Sink*>(user)->values += count;
    return 0;
  }
};

// Whether rate is a rate of the version's headers, or twice one when doubled may be set.
bool HeaderRate(int32_t version, int32_t rate, uint32_t factor) {
  static const int32_t kMpeg1[3] = {44100, 48000, 32000};
  for (int32_t r : kMpeg1) {
    // Any version other than 10 or 20 gets the quarter rates, so callers must have ruled out
    // unknown versions first. For 44100 the own rates are 44100, 22050 and 11025.
    const int32_t own = version == 10 ? r : version == 20 ? r / 2 : r / 4;
    if (rate == own * static_cast<int32_t>(factor)) return true;
  }
  return false;
}

// The values a decoded frame must have delivered, from its stream information; 0 when that
// information is not one a header and the enhancement can give.
uint64_t ExpectedValues(const StreamInfo& info) {
  if (info.version != 10 && info.version != 20 && info.version != 25) return 0;
  if (info.layer != 3 || (info.channels != 1 && info.channels != 2)) return 0;
  if (info.enhancement != 0 && info.enhancement != -1) return 0;
  uint32_t factor = 1;
  // Within one version no doubled rate equals a plain one, so at most one factor fits: version 20
  // at 44100 gives 2, at 22050 gives 1.
  if (info.version != 10 && HeaderRate(info.version, info.sampleRate, 2)) {
    factor = 2; // an enhanced half-rate stream plays at twice its header's rate
  } else if (!HeaderRate(info.version, info.sampleRate, 1)) {
    return 0;
  }
  const uint64_t granules = info.version == 10 ? 2 : 1;
  // Version 10 in stereo gives 2 * 576 * 1 * 2 = 2304; version 20 in mono at a doubled rate gives
  // 1 * 576 * 2 * 1 = 1152.
  return granules * 18 * 32 * factor * static_cast<uint64_t>(info.channels);
}

// Goes up with each allocation and never down on a free, so memory taken and released again
// between two readings still shows.
long gAllocations = 0;
void* CountingAlloc(size_t bytes) {
  ++gAllocations;
  return std::malloc(bytes);
}
void CountingFree(void* memory) {
  std::free(memory);
}
long CountedAllocations() {
  return gAllocations;
}

} // namespace

uint32_t PlannedSource::Read(void* user, uint8_t* buffer, uint32_t count) {
  auto* self = static_cast<PlannedSource*>(user);
  size_t n = count;
  if (self->plan.pattern == ReadPattern::kOneByte) {
    // A request for 0 bytes stays 0 instead of becoming 1.
    n = n < 1 ? n : 1;
  } else if (self->plan.pattern == ReadPattern::kCycling) {
    // Limits run from 1 to 13 and wrap: cycleStart 5 gives 6, 7, ... 13, 1, 2 and so on.
    const size_t limit = 1 + (self->plan.cycleStart + self->reads++) % kCycleLength;
    n = n < limit ? n : limit;
  }
  const size_t left = self->size - self->position;
  n = n < left ? n : left;
  // With a null buffer nothing is copied, but the position still moves on, so the bytes count as
  // read. Once the data is used up, n is 0, which is how the end is reported.
  if (buffer && n) std::memcpy(buffer, self->data + self->position, n);
  self->position += n;
  return static_cast<uint32_t>(n);
}

DecodePlan PlanFromBytes(const uint8_t* data, size_t size) {
  uint8_t b[kPlanBytes];
  for (size_t i = 0; i < kPlanBytes; ++i)
    b[i] = i < size ? data[i] : 0xFF;
  DecodePlan plan;
  plan.pattern = b[0] % 3 == 0   ? ReadPattern::kWhole
                 : b[0] % 3 == 1 ? ReadPattern::kOneByte
                                 : ReadPattern::kCycling;
  // The quotient is used because the remainder already chose the pattern: byte 17 gives kCycling
  // (17 % 3 = 2) and start 5, so a first limit of 6.
  plan.cycleStart = b[0] / 3u % kCycleLength;
  const uint32_t reset = static_cast<uint32_t>(b[1]) << 8 | b[2];
  plan.resetAt = reset == 0xFFFFu ? SIZE_MAX : reset;
  return plan;
}

// Stops at the first property that breaks and keeps its reason. Once the decoder exists, every
// exit from the loop leads to DecoderDestroy, so new checks should set broken and break, not
// return.
const char* CheckDecoding(const uint8_t* stream, size_t size, const DecodePlan& plan,
                          AllocationCount allocations) {
  PlannedSource source{stream, size, 0, plan, 0};
  Sink sink{0};
  DecoderInstance* decoder = DecoderCreate(PlannedSource::Read, &source, Sink::Take, &sink);
  if (decoder == nullptr) return "DecoderCreate failed";
  // Taken after DecoderCreate, so that its own allocations are not held against decoding.
  const long allocated = allocations();
  const char* broken = nullptr;
  bool resetDone = false;
  // Both decode and resync calls draw on this budget: 100 bytes allow 164 calls, and the 165th
  // breaks the property.
  const long budget = static_cast<long>(size) + kSpareCalls;
  long calls = 0;
  for (;;) {
    if (++calls > budget) {
      broken = "more calls than the input has bytes";
      break;
    }
    size_t before = source.position;
    const int r = DecoderDecodeFrame(decoder);
    if (r != DECODER_OK && r != DECODER_END_OF_DATA && r != DECODER_FRAME_LOST) {
      broken = "DecoderDecodeFrame gave a result other than 0, 1 or -2";
      break;
    }
    if (r == DECODER_END_OF_DATA) {
      if (source.position != size) broken = "the end came before the input was used up";
      break;
    }
    // The end has been dealt with above, so a decoded or lost frame must have moved the source, or
    // the loop could run without progress.
    if (source.position == before) {
      broken = "DecoderDecodeFrame read nothing and did not end";
      break;
    }
    if (r == DECODER_OK) {
      StreamInfo info{};
      if (DecoderGetInfo(decoder, &info) != DECODER_OK) {
        broken = "no stream information after a decoded frame";
        break;
      }
      const uint64_t expected = ExpectedValues(info);
      if (expected == 0) {
        broken = "stream information no header gives";
        break;
      }
      if (sink.values != expected) {
        broken = "a decoded frame delivered other than granules x 576 x channels values";
        break;
      }
    }
    // Cleared after lost frames too, so that values they delivered are not added to the next
    // decoded frame.
    sink.values = 0;
    if (r == DECODER_FRAME_LOST) {
      if (++calls > budget) {
        broken = "more calls than the input has bytes";
        break;
      }
      // A frame lost with the stream still in step leaves nothing to search: DecoderResync
      // may then read nothing, the lost frame having read its bytes.
      const int s = DecoderResync(decoder);
      if (s != DECODER_OK && s != DECODER_END_OF_DATA) {
        broken = "DecoderResync gave a result other than 0 or 1";
        break;
      }
      if (s == DECODER_END_OF_DATA) {
        if (source.position != size) broken = "the end came before the input was used up";
        break;
      }
      // What a resynchronisation delivers belongs to no decoded frame.
      sink.values = 0;
    }
    // Tested between frames, so the reset falls at the first frame boundary at or past resetAt,
    // not at that exact byte. The flag keeps it from repeating on each later pass, and a stream
    // that ends earlier gets no reset.
    if (!resetDone && source.position >= plan.resetAt) {
      resetDone = true;
      DecoderReset(decoder);
    }
  }
  // Compared before DecoderDestroy, and only if nothing broke earlier, so that the first reason is
  // kept.
  if (!broken && allocations() != allocated) broken = "an allocation after DecoderCreate";
  DecoderDestroy(decoder);
  return broken;
}

const char* CheckDecoderInput(const uint8_t* data, size_t size, AllocationCount allocations) {
  const DecodePlan plan = PlanFromBytes(data, size);
  // An input shorter than the plan leaves an empty stream; without the limit, size - skip would
  // wrap round to a huge length.
  const size_t skip = size < kPlanBytes ? size : kPlanBytes;
  return CheckDecoding(data + skip, size - skip, plan, allocations);
}

AllocationCount InitialiseCountingLibrary() {
  // The static's initialiser runs once per process, so repeated calls do not initialise the
  // library again; the comma expression supplies the value to store.
  static const bool done = (DecoderInitialise(CountingAlloc, CountingFree), true);
  (void)done;
  return CountedAllocations;
}

void TrapIfBroken(const char* broken) {
  if (broken == nullptr) return;
  std::fprintf(stderr, "broken property: %s\n", broken);
  __builtin_trap();
}

} // namespace fuzz
