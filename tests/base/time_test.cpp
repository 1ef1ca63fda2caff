#include <gmock/gmock.h>

#include "base/sync_timestamp.hpp"
#include "platform/clock.hpp"

namespace norvalib::test {
namespace {

/// A 16-bit millisecond timer, in units of 100 µs.
constexpr std::uint64_t kPeriod = 655'350;

class Time : public ::testing::Test {
 protected:
  /// Brings a device whose tick is 100 µs to where its next sample is the first synchronised one.
  void Collect(CSyncTimestamp& sync) {
    for (int sample = 0; sample <= 10; ++sample) ASSERT_FALSE(Step(sync, 1000, 1000).synchronised);
  }

  CSyncTimestamp::Output Step(CSyncTimestamp& sync, int host_step, int device_step,
                              bool is_echo = false) {
    host += host_step;
    device += device_step;
    return sync.Synchronize(device % kPeriod, is_echo);
  }

  /// How far the time that a step gives lies behind the host's.
  std::int64_t Lag(const CSyncTimestamp::Output& output) const { return host - output.time; }

  std::uint64_t host = 50'000;
  std::uint64_t device = 7;
  const HostClock clock = [this] { return host; };
};

TEST_F(Time, TheProcessClockCountsTenthsOfMillisecondsFromItsFirstStart) {
  const std::uint32_t outer_start = SystemMilliseconds();
  const std::uint64_t start = StartProcessClock();
  const std::uint64_t before = ProcessTime();
  SleepFor(100ms);
  EXPECT_EQ(StartProcessClock(), start);
  const std::uint64_t elapsed = ProcessTime() - before;
  EXPECT_GE(elapsed, 800u);
  EXPECT_LE(elapsed, (SystemMilliseconds() - outer_start + 20) * 10);
  EXPECT_GE(GetProcessClock(false), start + elapsed);
}

TEST_F(Time, AWrappingTimerIsExtendedHoweverSeldomItIsRead) {
  for (const std::uint64_t step : {100'000, 300'000, 400'000, 655'350, 1'000'000, 36'000'000}) {
    CHandleTimerOverflow timer(kPeriod, clock);
    timer.Reset(false);
    for (std::uint64_t time = 600'000; time < 600'000 + 200 * step; time += step, host += step) {
      ASSERT_EQ(timer.ExtendTimestamp(time % kPeriod), time) << "read every " << step;
    }
  }
}

TEST_F(Time, ALateFrameStaysBeforeTheWrapAndAResetMayKeepTheTime) {
  CHandleTimerOverflow timer(kPeriod, clock);
  timer.Reset(false);
  EXPECT_EQ(timer.ExtendTimestamp(kPeriod - 20), kPeriod - 20);
  EXPECT_EQ(timer.ExtendTimestamp(10), kPeriod + 10);
  EXPECT_EQ(timer.ExtendTimestamp(kPeriod - 10), kPeriod - 10);
  EXPECT_EQ(timer.ExtendTimestamp(20), kPeriod + 20);

  host += 500;
  timer.Reset(true);
  EXPECT_EQ(timer.ExtendTimestamp(3), kPeriod + 523);
  timer.Reset(false);
  EXPECT_EQ(timer.ExtendTimestamp(600'000), 600'000u);
}

TEST_F(Time, DeviceClocksOfEveryResolutionSynchroniseAfterTenGoodFrames) {
  const struct {
    double resolution;
    std::uint32_t ticks_per_step;
  } kClocks[] = {{1e-3, 100}, {1e-4, 1'000}, {2e-5, 5'000}, {1e-6, 100'000}, {2.5e-4, 500}};

  for (const auto& [resolution, ticks_per_step] : kClocks) {
    SCOPED_TRACE(resolution);
    CSyncTimestamp sync(resolution, 4000, false, clock);
    // The first frame has no predecessor to be judged by.
    for (std::uint32_t number = 0; number < 15; ++number) {
      CanMessage frame{.timestamp = number * ticks_per_step};
      host += 1000;
      sync.SyncMessageTimestamp(frame);
      EXPECT_EQ(frame.timestamp, host);
      EXPECT_EQ(frame.type, number <= 10 ? 0x20 : 0) << number;
    }
  }
}

TEST_F(Time, SynchronisedTimeFollowsTheDeviceThroughWrapsAndDriftButNotTheHostsDelays) {
  CSyncTimestamp sync(1e-4, 65.535, false, clock);
  Collect(sync);
  EXPECT_EQ(Lag(Step(sync, 1000, 1000)), 0);
  EXPECT_EQ(Lag(Step(sync, 1300, 1000)), 300);
  EXPECT_EQ(Lag(Step(sync, 700, 1000)), 0);

  // Left alone, this drift would add up to 0.4 s.
  for (int sample = 0; sample < 2000; ++sample) ASSERT_TRUE(Step(sync, 1000, 1002).synchronised);
  EXPECT_LT(std::abs(Lag(Step(sync, 1000, 1002))), 25);
}

TEST_F(Time, AJumpOfTheDeviceOrAResetStartsTheEstimateAgain) {
  CSyncTimestamp sync(1e-4, 65.535, false, clock);
  Collect(sync);
  EXPECT_TRUE(Step(sync, 1000, 1000).synchronised);
  EXPECT_TRUE(Step(sync, 1000, 4000).synchronised);
  EXPECT_EQ(Lag(Step(sync, 1000, 4001)), 0);
  Collect(sync);
  EXPECT_TRUE(Step(sync, 1000, 1000).synchronised);
  sync.Reset();
  Collect(sync);
}

TEST_F(Time, OnlyAnEchoMayGoBackWhenTimeIsMonotonic) {
  for (const bool monotonic : {false, true}) {
    CSyncTimestamp sync(1e-4, 65.535, monotonic, clock);
    Collect(sync);
    const std::uint64_t latest = Step(sync, 1000, 1000).time;
    EXPECT_EQ(Step(sync, 1, -50).time, monotonic ? latest : latest - 50);
    EXPECT_EQ(Step(sync, 1, -50, true).time, latest - 100);
  }
}

}  // namespace
}  // namespace norvalib::test
