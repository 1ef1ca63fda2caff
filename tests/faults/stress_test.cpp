#include <deque>
#include <future>
#include <ranges>

#include "faults/fault_run.hpp"
#include "faults/resources.hpp"
#include "support/service_test.hpp"
#include "support/system.hpp"

namespace norvalib::test {
namespace {

class Stress : public ServiceTest {
  void SetUp() override { StartService({DeviceOf(27)}); }
};

TEST_F(Stress, EveryGapOfAReaderThatFallsBehindIsMarkedAndReported) {
  const Handle sender(27);
  const Handle reader(28, {.small_ring = true});
  std::atomic<bool> enough = false;
  const auto flood = std::async(std::launch::async, [&] {
    for (std::uint32_t next = 0; !enough; next += 100) sender.Write(NumberedFrames(100, next));
  });

  auto random = SeededRandom();
  CanMessage previous = reader.Read(1).at(0);
  for (int gaps = 0; gaps < Rounds(200, 20'000) && !HasFailure();) {
    if (random() % 8 == 0) SleepFor(1ms);
    for (const CanMessage& frame : reader.Read(1 + random() % 600)) {
      if (NumberOf(frame) != NumberOf(previous) + 1) {
        ++gaps;
        EXPECT_GT(NumberOf(frame), NumberOf(previous));
        EXPECT_TRUE(previous.flags & CanFlagLost) << "after frame " << NumberOf(previous);
      }
      previous = frame;
    }
  }
  enough = true;
  EXPECT_TRUE(reader.AwaitStatus(CanStatusOverflow));
}

TEST_F(Stress, AllHandlesCanBeOpenAtOnceAndEachGetsItsFrames) {
  std::deque<Handle> handles;
  handles.emplace_back(27, HandleOptions{.mode = CanModeConnect | CanModeEcho});
  while (handles.size() < kSlotCount) handles.emplace_back(28);
  EXPECT_EQ(TryOpen(28), ErrNoFreeHandle);

  const FrameList frames = NumberedFrames(20);
  // The writer stays open until all have read: its last close would drop what is still queued.
  handles.front().Write(frames);
  for (const Handle& handle : handles | std::views::drop(1)) {
    ASSERT_TRUE(SameFrames(handle.Read(frames.size()), frames));
  }
  handles.pop_front();
  EXPECT_EQ(TryOpen(28), CanOk);
}

TEST_F(Stress, OpeningAndClosingLeaksNothing) {
  const auto use = [](int rounds) {
    for (int round = 0; round < rounds; ++round) {
      const Handle handle(27, {.mode = CanModeEcho});
      handle.Write(Numbered(round));
      ASSERT_EQ(handle.Read(1).size(), 1u);
    }
  };
  use(10);
  const Resources before = Resources::Now();
  use(Rounds(kOnWindows ? 200 : 1'000, 1'000));

  // The system may go on listing a thread for a moment after it has been joined.
  EXPECT_TRUE(Eventually([&] { return Resources::Now().threads <= before.threads; }));
  const Resources after = Resources::Now();
  // On Windows each of the device's locks gets an event when it is first contended.
  EXPECT_LE(after.handles, before.handles + (kOnWindows ? 10 : 0));
  EXPECT_LE(after.mappings, before.mappings);
  constexpr std::size_t kAllocatorCaches = 8 * 1024;
  EXPECT_LE(after.heap_bytes, before.heap_bytes + kAllocatorCaches);
}

}  // namespace
}  // namespace norvalib::test
