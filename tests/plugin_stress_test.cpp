// Many plays, stops, seeks and pauses against a running decode thread: nothing may hang,
// crash or stay open. A watchdog aborts a deadlocked run; no assertion here is about time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <thread>

#include "plugin_test_host.h"

namespace {

using namespace plugin_test;

// Aborts the process if the guarded scope has not ended after the limit.
class Watchdog {
public:
  Watchdog(const char* what, std::chrono::seconds limit)
      : thread_([this, what, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!ended_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: %s still running after %lld s: deadlock?\n", what,
                         static_cast<long long>(limit.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

private:
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

bool NothingOpen() {
  return gPlayback.stream == nullptr && gPlayback.thread == INVALID_HANDLE_VALUE;
}

class PluginStress : public ::testing::Test {
protected:
  void SetUp() override {
    InstallHost();
    ASSERT_FALSE(dir.path.empty());
  }
  void TearDown() override { gModule.Stop(); }
  TempDir dir;
};

// An output that takes one frame on every other poll, so the thread sleeps between frames
// about as a real output would make it.
HostScript Paced() {
  HostScript script;
  script.canWriteRoom = 4608;
  script.canWritePeriod = 2;
  return script;
}

TEST_F(PluginStress, PlayStopCycles) {
  Watchdog watchdog("PlayStopCycles", std::chrono::seconds(120));
  const std::string shortFile = dir.Write("short.mp3", SilentFrames(kStereo128, 5));
  const std::string longFile = dir.Write("long.mp3", SilentFrames(kStereo128, 200));
  enum Kind { kAtOnce, kMidFile, kAfterTheEnd, kWhileDraining, kWhilePaused, kKinds };
  for (int cycle = 0; cycle < 200; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    const int kind = cycle % kKinds;
    HostScript script = kind == kMidFile || kind == kWhilePaused ? Paced() : HostScript();
    script.isPlaying = kind == kAfterTheEnd ? 0 : 1;
    SetScript(script);
    ClearCalls();
    const bool shortOne = kind == kAfterTheEnd || kind == kWhileDraining;
    ASSERT_EQ(PlayFile(shortOne ? shortFile : longFile), 0);
    switch (kind) {
    case kAtOnce:
      break;
    case kMidFile:
      ASSERT_TRUE(WaitForCount("Write", 1 + cycle % 2));
      break;
    case kAfterTheEnd:
      ASSERT_TRUE(WaitForCount("post", 1));
      break;
    case kWhileDraining:
      ASSERT_TRUE(WaitForCount("IsPlaying", 1));
      break;
    case kWhilePaused:
      ASSERT_TRUE(WaitForCount("Write", 1));
      gModule.Pause();
      break;
    }
    gModule.Stop();
    ASSERT_TRUE(NothingOpen());
    EXPECT_EQ(Count("post"), kind == kAfterTheEnd ? 1u : 0u);
    if (shortOne) {
      EXPECT_EQ(Count("Write"), 5u);
    }
    const CallLog calls = Calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().name, "SAVSADeInit");
  }
}

TEST_F(PluginStress, SeeksAndPausesDuringPlayback) {
  Watchdog watchdog("SeeksAndPausesDuringPlayback", std::chrono::seconds(120));
  constexpr int kFrames = 600;
  const std::string file = dir.Write("long.mp3", SilentFrames(kStereo128, kFrames));
  HostScript script; // room for every frame: the thread decodes while the seeks come in
  script.isPlaying = 1;
  SetScript(script);
  ASSERT_EQ(PlayFile(file), 0);

  // Pauses and resumes while the seeks come in; joined on every way out of the test.
  struct Toggler {
    std::atomic<bool> running{true};
    std::thread thread{[this] {
      while (running.load()) {
        gModule.Pause();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        gModule.UnPause();
        std::this_thread::sleep_for(std::chrono::microseconds(700));
      }
    }};
    void Join() {
      running.store(false);
      if (thread.joinable()) thread.join();
    }
    ~Toggler() { Join(); }
  } toggler;

  std::mt19937 random(20261221);
  int seeks = 0;
  int plays = 1;
  // The thread has decoded to the end (a seek went near it) and now waits for the output.
  auto playedOut = [] { return Count("IsPlaying") > 0; };
  for (int attempt = 0; attempt < 5000 && seeks < 200; ++attempt) {
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    if (playedOut()) {
      gModule.Stop();
      ASSERT_TRUE(NothingOpen());
      ClearCalls();
      ASSERT_EQ(PlayFile(file), 0);
      ++plays;
      continue;
    }
    const int length = gModule.GetLength();
    if (length <= 0) continue;
    gModule.SetOutputTime(static_cast<int>(random() % static_cast<unsigned>(length)));
    (void)gModule.GetOutputTime();
    ++seeks;
  }
  toggler.Join();
  EXPECT_EQ(seeks, 200);
  EXPECT_EQ(gModule.IsPaused(), 0);

  // After the storm a seek to the start plays the whole stream. It needs a stream that has
  // not played out.
  for (int tries = 0;; ++tries) {
    ASSERT_LT(tries, 10000);
    gModule.Pause();
    if (playedOut()) {
      gModule.Stop();
      ClearCalls();
      ASSERT_EQ(PlayFile(file), 0);
      ++plays;
      continue;
    }
    if (gModule.GetLength() > 0) break;
    gModule.UnPause();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  ASSERT_NE(gPlayback.stream, nullptr);
  script.isPlaying = 0;
  SetScript(script);
  ClearCalls();
  gModule.SetOutputTime(0);
  gModule.UnPause();
  ASSERT_TRUE(WaitForCount("post", 1));
  // One frame may have been on its way to the output when the seek came.
  EXPECT_GE(Count("Write"), static_cast<size_t>(kFrames));
  EXPECT_LE(Count("Write"), static_cast<size_t>(kFrames) + 1);
  gModule.Stop();
  EXPECT_TRUE(NothingOpen());
  RecordProperty("plays", plays);
}

} // namespace
