/*
 * Checks the life cycle of an enhancement record: what creation sets, what a reset changes and
 * keeps, and which calls leave a record untouched. The fixture swaps the library's allocation
 * hooks for a static pool, so a test can dirty the memory before creation, make an allocation fail
 * and count the releases. Small hand-made frames go through the parser to bring a record into step
 * and to queue parameter sets in its ring. Where nothing else may change, whole records are
 * compared byte by byte.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/allocator.h"
#include "enhance/enhancement.h"
#include "enhance/filters.h"
#include "test_support.h"

namespace {

// Allocations come from a fixed pool and are never really released, so that a destroyed
// record can still be inspected (and destroyed again).
struct Pool {
  alignas(16) unsigned char memory[4][sizeof(EnhancementState)];
  int used = 0;
  int frees = 0;
  bool fail = false;
};
Pool pool;

// Slots are handed out in order and not reused within a test: a fifth request, or one larger than
// a slot, gets null.
void* PoolAlloc(size_t bytes) {
  if (pool.fail || pool.used == 4 || bytes > sizeof pool.memory[0]) return nullptr;
  return pool.memory[pool.used++];
}
void PoolFree(void*) {
  ++pool.frees;
}

// A minimal full frame (one channel group, nothing else) and its short follow-up.
const std::vector<uint8_t> kFullFrame = {0xD6, 0x53, 0xD6, 0xFD, 0x07, 0x01, 0x00};
// The sequence number sits in the top two bits of the first byte, above two low ones: 1 gives
// 0x43, 2 gives 0x83 and 0 gives 0x03.
std::vector<uint8_t> ShortFrame(uint32_t sequence) {
  return {static_cast<uint8_t>(sequence << 6 | 3), 0x00, 0x00};
}

using Reservoir = test::OwedReader;

uint32_t Parse(EnhancementState* state, const std::vector<uint8_t>& bytes) {
  Reservoir r(bytes);
  return ParseEnhancementFrame(state, &r.reader);
}

class EnhancementStateTest : public ::testing::Test {
protected:
  // The pool outlives each test, so its counters restart here and the first record of a test lies
  // in slot 0 again.
  void SetUp() override {
    savedAlloc = gAllocHook;
    savedFree = gFreeHook;
    gAllocHook = PoolAlloc;
    gFreeHook = PoolFree;
    pool.used = 0;
    pool.frees = 0;
    pool.fail = false;
  }
  void TearDown() override {
    gAllocHook = savedAlloc;
    gFreeHook = savedFree;
  }

  // The memory the next record will get holds what a previous one left: here, all ones.
  static void DirtyPool() { std::memset(pool.memory, 0xFF, sizeof pool.memory); }

private:
  AllocFunction savedAlloc = nullptr;
  FreeFunction savedFree = nullptr;
};

bool AllZero(const double* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    // All-ones bytes read as a double are a NaN, which compares unequal to 0.0, so memory left
    // dirty fails here.
    if (values[i] != 0.0) return false;
  }
  return true;
}

TEST_F(EnhancementStateTest, CreationStartsOutOfStepWithClearHistoriesAndTheNoiseSeed) {
  DirtyPool();
  EnhancementState* state = EnhancementCreate();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(state->magic, kEnhancementMagic);
  EXPECT_EQ(state->indicator, -1);
  EXPECT_EQ(state->sequence, 0u);
  EXPECT_EQ(state->resync, 1u);
  EXPECT_EQ(state->ringWrite, 0u);
  EXPECT_EQ(state->ringRead, 0u);
  EXPECT_EQ(state->ringCount, 0u);
  EXPECT_EQ(state->framePos, 0u);
  EXPECT_EQ(state->frameLength, 0u);
  EXPECT_EQ(state->quarter, 0u);
  EXPECT_EQ(state->active, nullptr);
  // Every double from toneIncrement to the filters.
  const double* generator = state->toneIncrement;
  const size_t doubles =
      (reinterpret_cast<const char*>(&state->filters) - reinterpret_cast<const char*>(generator)) /
      sizeof(double);
  // Pins the layout of the run at 60 doubles; a field added or removed in between changes the
  // count.
  EXPECT_EQ(doubles, 4u + 4 + 8 + 16 + 4 + 8 + 16);
  EXPECT_TRUE(AllZero(generator, doubles));

  // The instance's own histories, all clear, and its noise from the seed.
  const EnhancementFilters& f = state->filters;
  EXPECT_EQ(f.noiseFilterBank.position, 0u);
  EXPECT_TRUE(AllZero(f.noiseFilterBank.stage1, 128));
  EXPECT_TRUE(AllZero(&f.noiseFilterBank.stage2[0][0], 2 * 128));
  EXPECT_TRUE(AllZero(&f.noiseFilterBank.stage3[0][0], 4 * 128));
  for (const HalfBandInterpolator* i : {&f.lowBandInterpolator, &f.highBandInterpolator}) {
    EXPECT_EQ(i->position, 0u);
    EXPECT_TRUE(AllZero(&i->history[0][0], 2 * 136));
  }
  EXPECT_EQ(f.fullRateDelay.position, 0u);
  EXPECT_TRUE(AllZero(&f.fullRateDelay.frames[0][0], 68 * 2));
  EXPECT_EQ(f.noiseRandomState, 379960547u);
  EnhancementDestroy(state);
}

TEST_F(EnhancementStateTest, FailedAllocationGivesNoState) {
  pool.fail = true;
  EXPECT_EQ(EnhancementCreate(), nullptr);
  EXPECT_EQ(pool.used, 0);
}

TEST_F(EnhancementStateTest, DefaultSetIsTwoSilentGroupsWithWholeFrameGlides) {
  // The set is compared as 37 words of 32 bits, so every word but the two given below must be
  // zero.
  int32_t expected[37] = {};
  expected[2] = 2;  // channelCount
  expected[4] = -1; // transientQuarter
  EXPECT_EQ(std::memcmp(&DefaultEnhancementParams, expected, sizeof expected), 0);
}

TEST_F(EnhancementStateTest, IndicatorFollowsFullFramesAndResets) {
  EnhancementState* state = EnhancementCreate();
  ASSERT_NE(state, nullptr);
  EXPECT_EQ(EnhancementIndicator(state), -1);
  ASSERT_EQ(Parse(state, kFullFrame), 2u);
  EXPECT_EQ(EnhancementIndicator(state), 0);
  EnhancementReset(state);
  EXPECT_EQ(EnhancementIndicator(state), -1);
  // The field still holds 0 while the call reports -1, so the reported value depends on more than
  // this field.
  EXPECT_EQ(state->indicator, 0);
  ASSERT_EQ(Parse(state, kFullFrame), 2u);
  EXPECT_EQ(EnhancementIndicator(state), 0);
  EnhancementDestroy(state);
}

TEST_F(EnhancementStateTest, ResetEmptiesTheRingAndKeepsEverythingElse) {
  EnhancementState* state = EnhancementCreate();
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(Parse(state, kFullFrame), 2u);
  // Short frames count modulo 3. With the full frame this makes five sets for a ring that holds
  // four: the oldest is dropped, so the count stays at 4 and reading moves on to slot 1.
  for (uint32_t number : {1u, 2u, 0u, 1u})
    ASSERT_EQ(Parse(state, ShortFrame(number)), 2u);
  ASSERT_EQ(state->ringCount, 4u);
  ASSERT_EQ(state->ringRead, 1u);
  // As if the generator had taken the oldest set: three queued from slot 2 on.
  state->ringRead = 2;
  state->ringCount = 3;
  ASSERT_EQ(state->sequence, 2u);
  state->framePos = 100;
  state->tonePhase[1] = 1.5;
  state->noiseGainSlope[1][7] = -0.25;
  // The filters and the noise run on through a reset as well.
  state->filters.noiseRandomState = 777u;
  state->filters.lowBandInterpolator.position = 9;
  state->filters.highBandInterpolator.history[1][50] = 0.5;
  state->filters.fullRateDelay.frames[3][0] = -0.5;
  EnhancementState expected;
  // A byte copy takes the padding along, which the memcmp after the reset compares too.
  std::memcpy(&expected, state, sizeof expected);
  expected.resync = 1;
  expected.ringCount = 0;
  expected.ringRead = 0;
  expected.ringWrite = 0;

  EnhancementReset(state);
  EXPECT_EQ(std::memcmp(state, &expected, sizeof expected), 0);
  // Only a full frame is taken now, even a short one with the awaited number is not.
  Reservoir r(ShortFrame(2));
  const uint32_t before = BitReaderRemaining(&r.reader);
  EXPECT_EQ(ParseEnhancementFrame(state, &r.reader), 0u);
  EXPECT_EQ(BitReaderRemaining(&r.reader), before);
  EXPECT_EQ(state->ringCount, 0u);
  EXPECT_EQ(Parse(state, kFullFrame), 2u);
  EXPECT_EQ(state->ringCount, 1u);
  EnhancementDestroy(state);
}

TEST_F(EnhancementStateTest, DestroyingTwiceReleasesOnce) {
  EnhancementState* state = EnhancementCreate();
  ASSERT_NE(state, nullptr);
  EnhancementDestroy(state);
  EXPECT_EQ(state->magic, 0u);
  EXPECT_EQ(pool.frees, 1);
  // The record's memory is still readable in the pool; with its magic cleared, the second call
  // must not reach the free hook.
  EnhancementDestroy(state);
  EXPECT_EQ(pool.frees, 1);
}

TEST_F(EnhancementStateTest, NullOrForeignStateIsLeftAlone) {
  EXPECT_EQ(EnhancementIndicator(nullptr), -1);
  EnhancementReset(nullptr);
  EnhancementDestroy(nullptr);

  // The fields hold values that a reset would change or the indicator would report, so a call that
  // ignored the wrong magic would show.
  EnhancementState foreign{};
  foreign.magic = kEnhancementMagic + 1;
  foreign.indicator = 0;
  foreign.resync = 0;
  foreign.ringCount = 2;
  foreign.ringWrite = 2;
  EnhancementState expected;
  std::memcpy(&expected, &foreign, sizeof foreign);
  EXPECT_EQ(EnhancementIndicator(&foreign), -1);
  EnhancementReset(&foreign);
  EnhancementDestroy(&foreign);
  EXPECT_EQ(std::memcmp(&foreign, &expected, sizeof foreign), 0);
  EXPECT_EQ(pool.frees, 0);
}

} // namespace
