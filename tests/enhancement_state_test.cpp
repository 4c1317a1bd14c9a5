#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/allocator.h"
#include "enhance/enhancement.h"
#include "enhance/process_filters.h"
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

void* PoolAlloc(uint32_t bytes) {
  if (pool.fail || pool.used == 4 || bytes > sizeof pool.memory[0]) return nullptr;
  return pool.memory[pool.used++];
}
void PoolFree(void*) {
  ++pool.frees;
}

// A minimal full frame (one channel group, nothing else) and its short follow-up.
const std::vector<uint8_t> kFullFrame = {0xD6, 0x53, 0xD6, 0xFD, 0x07, 0x01, 0x00};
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
  void SetUp() override {
    savedAlloc = gAllocHook;
    savedFree = gFreeHook;
    gAllocHook = PoolAlloc;
    gFreeHook = PoolFree;
    pool.used = 0;
    pool.frees = 0;
    pool.fail = false;
    savedNoiseState = gEnhancementProcess.noiseRandomState;
  }
  void TearDown() override {
    gAllocHook = savedAlloc;
    gFreeHook = savedFree;
    gEnhancementProcess.noiseRandomState = savedNoiseState;
  }

  // Leaves positions and a value in every process-wide history.
  static void DirtyHistories() {
    EnhancementProcessState& p = gEnhancementProcess;
    p.noiseFilterBank.position = 5;
    p.noiseFilterBank.stage1[3] = 1.0;
    p.noiseFilterBank.stage3[2][70] = 1.0;
    p.lowBandInterpolator.position = 6;
    p.lowBandInterpolator.history[1][9] = 1.0;
    p.highBandInterpolator.position = 7;
    p.highBandInterpolator.history[0][100] = 1.0;
    p.fullRateDelay.position = 8;
    p.fullRateDelay.frames[40][1] = 1.0;
    p.noiseRandomState = 12345u;
  }

private:
  AllocFunction savedAlloc = nullptr;
  FreeFunction savedFree = nullptr;
  uint32_t savedNoiseState = 0;
};

bool AllZero(const double* values, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (values[i] != 0.0) return false;
  }
  return true;
}

TEST_F(EnhancementStateTest, CreationStartsOutOfStepAndClearsTheHistories) {
  DirtyHistories();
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
  // Every double from toneIncrement to the end of the record.
  const double* generator = state->toneIncrement;
  const size_t doubles =
      (reinterpret_cast<const char*>(state + 1) - reinterpret_cast<const char*>(generator)) /
      sizeof(double);
  EXPECT_EQ(doubles, 4u + 4 + 8 + 16 + 4 + 8 + 16);
  EXPECT_TRUE(AllZero(generator, doubles));

  const EnhancementProcessState& p = gEnhancementProcess;
  EXPECT_EQ(p.noiseFilterBank.position, 0u);
  EXPECT_EQ(p.noiseFilterBank.stage1[3], 0.0);
  EXPECT_EQ(p.noiseFilterBank.stage3[2][70], 0.0);
  EXPECT_EQ(p.lowBandInterpolator.position, 0u);
  EXPECT_EQ(p.lowBandInterpolator.history[1][9], 0.0);
  EXPECT_EQ(p.highBandInterpolator.position, 0u);
  EXPECT_EQ(p.highBandInterpolator.history[0][100], 0.0);
  EXPECT_EQ(p.fullRateDelay.position, 0u);
  EXPECT_EQ(p.fullRateDelay.frames[40][1], 0.0);
  EXPECT_EQ(p.noiseRandomState, 12345u); // the noise runs on across streams
  EnhancementDestroy(state);
}

TEST_F(EnhancementStateTest, FailedAllocationGivesNoStateAndLeavesTheHistories) {
  DirtyHistories();
  pool.fail = true;
  EXPECT_EQ(EnhancementCreate(), nullptr);
  EXPECT_EQ(gEnhancementProcess.noiseFilterBank.position, 5u);
  EXPECT_EQ(gEnhancementProcess.lowBandInterpolator.history[1][9], 1.0);
  EXPECT_EQ(gEnhancementProcess.fullRateDelay.position, 8u);
}

TEST_F(EnhancementStateTest, DefaultSetIsTwoSilentGroupsWithWholeFrameGlides) {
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
  EXPECT_EQ(state->indicator, 0);
  ASSERT_EQ(Parse(state, kFullFrame), 2u);
  EXPECT_EQ(EnhancementIndicator(state), 0);
  EnhancementDestroy(state);
}

TEST_F(EnhancementStateTest, ResetEmptiesTheRingAndKeepsEverythingElse) {
  EnhancementState* state = EnhancementCreate();
  ASSERT_NE(state, nullptr);
  ASSERT_EQ(Parse(state, kFullFrame), 2u);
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
  EnhancementState expected;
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
  EnhancementDestroy(state);
  EXPECT_EQ(pool.frees, 1);
}

TEST_F(EnhancementStateTest, NullOrForeignStateIsLeftAlone) {
  EXPECT_EQ(EnhancementIndicator(nullptr), -1);
  EnhancementReset(nullptr);
  EnhancementDestroy(nullptr);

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
