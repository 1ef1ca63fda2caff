#include <thread>

#include "faults/fault_run.hpp"
#include "support/product_test.hpp"

namespace norvalib::test {
namespace {

using ::testing::AnyOf;
using Killing = ProductTest;

constexpr std::uint32_t kBurst = 200;
const CanMessage kLastFrame = Standard(0);

/// Lets the numbered frames through, and none of the victims'.
void ListenToStandardIds(const Handle& handle) {
  ASSERT_EQ(canSetFilterJ2534(handle, CanFilterPass, 0, kMaxStandardId), CanOk);
  ASSERT_EQ(canSetFilterMode(handle, CanFilterRanges), CanOk);
}

const Role kReflector("reflector", [](const Arguments&) {
  const Handle handle(28);
  ListenToStandardIds(handle);
  Announce("reflecting");
  for (;;) {
    const FrameList frame = handle.Read(1);
    if (frame.empty() || frame[0] == kLastFrame) return;
    handle.Write(frame);
  }
});

const Role kExchanger("exchanger", [](const Arguments&) {
  const Handle handle(27);
  ListenToStandardIds(handle);
  Announce("exchanging");
  for (std::uint32_t next = 0; !HasMark("enough"); next += kBurst) {
    const FrameList frames = NumberedFrames(kBurst, next);
    handle.Write(frames);
    ASSERT_TRUE(SameFrames(handle.Read(kBurst), frames));
  }
  handle.Write(kLastFrame);
});

/// Spends its life inside the library: on the others' bus, and starting and stopping another
/// device.
const Role kVictim("victim", [](const Arguments& arguments) {
  const FrameList frames(100, Extended(0x10000));
  for (Net round = 0;; ++round) {
    const Handle handle(round % 3 == 2 ? 30 : 27 + round % 3,
                        {.mode = CanModeConnect | CanModeEcho});
    for (const CanMessage& frame : frames) handle.Write(frame);
    handle.Read(frames.size() / 2);
    if (round == 0) Announce(arguments[0]);
  }
});

bool HoldsNothing(Section& section) {
  const auto all_zero = [](const auto& words) {
    return std::ranges::all_of(words, [](const auto& word) { return word == 0; });
  };
  const HandleTable& handles = section.Handles;
  return all_zero(handles.HandleValue) && all_zero(handles.HandleOwnerPid) &&
         all_zero(handles.HandleNet) && all_zero(handles.ProcessTable) &&
         !section.OfNet(27).NetOnline && !section.OfNet(30).NetOnline;
}

TEST_F(Killing, ApplicationsAtRandomMomentsCostsTheOthersNoFrameAndTheServiceNoSlot) {
  StartHost();
  ChildProcess reflector(kReflector);
  ASSERT_TRUE(AwaitMark("reflecting"));
  ChildProcess exchanger(kExchanger);
  ASSERT_TRUE(AwaitMark("exchanging"));

  auto random = SeededRandom();
  for (int round = 0; round < Rounds(kOnWindows ? 8 : 30, 200); ++round) {
    const std::string mark = "victim" + std::to_string(round);
    ChildProcess victim(kVictim, {mark});
    ASSERT_TRUE(AwaitMark(mark));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % 50'000));
  }

  Announce("enough");
  EXPECT_EQ(exchanger.Wait(), 0);
  EXPECT_EQ(reflector.Wait(), 0);
  const SectionView section = OpenGlobalMapping();
  EXPECT_TRUE(Eventually([&] { return HoldsNothing(*section); }));
}

// None of these calls may succeed, and none may wait without end.
const Role kSurvivor("survivor", [](const Arguments&) {
  Handle handle(27);
  ASSERT_EQ(canSetTimeout(handle, CanTimeoutRx, 100), CanOk);
  ASSERT_EQ(canSetTimeout(handle, CanTimeoutTx, 100), CanOk);
  Announce("open");
  ASSERT_TRUE(AwaitMark("killed"));

  FrameList frames = NumberedFrames(1000);
  std::uint32_t count = 1;
  EXPECT_EQ(canRead(handle, frames.data(), &count), ErrNoMessage);
  ASSERT_EQ(canSetTimeout(handle, CanTimeoutRx, 0), CanOk);  // No limit.
  count = 1;
  EXPECT_EQ(canRead(handle, frames.data(), &count), ErrDeviceNotReady);
  count = 1;
  EXPECT_EQ(canConfirmedTransmit(handle, frames.data(), &count), ErrTxTimeout);
  count = 1000;
  EXPECT_EQ(canWrite(handle, frames.data(), &count), ErrTxTimeout);
  EXPECT_THAT(canSetBaudrate(handle, CanBaud1M), AnyOf(ErrAccessFailed, CmdPending));
  EXPECT_THAT(canFlush(handle, -1), AnyOf(ErrAccessFailed, CmdPending));
  EXPECT_THAT(TryOpen(28), AnyOf(ErrAccessFailed, CmdPending));

  // As if the service's process id had been given to a new process: the close command still
  // knows that nobody will answer it.
  OpenGlobalMapping()->Handles.ServicePid = CurrentProcessId();
  const Deadline well_below_the_command_limit(5s);
  EXPECT_EQ(canClose(handle), CanOk);
  EXPECT_FALSE(well_below_the_command_limit.Passed());
});

/// Is in the middle of a command when the service goes.
const Role kCommander("commander", [](const Arguments&) {
  const Handle handle(30);
  Announce("commanding");
  Result result = CanOk;
  while (result == CanOk) result = canSetSkip(handle, 1);
  EXPECT_THAT(result, AnyOf(ErrMutexTimeout, CmdPending));
});

const Role kNewcomer("newcomer", [](const Arguments&) {
  const Handle sender(27);
  const Handle receiver(28);
  sender.Write(Numbered(1));
  EXPECT_EQ(receiver.Read(1), FrameList{Numbered(1)});
});

TEST_F(Killing, TheServiceLeavesNoApplicationHangingAndNothingToCleanUp) {
  StartHost();
  ChildProcess survivor(kSurvivor);
  ChildProcess commander(kCommander);
  ASSERT_TRUE(AwaitMark("open") && AwaitMark("commanding"));

  host.reset();
  Announce("killed");
  EXPECT_EQ(survivor.Wait(), 0);
  EXPECT_EQ(commander.Wait(), 0);

  RunApplication(kNewcomer);
}

}  // namespace
}  // namespace norvalib::test
