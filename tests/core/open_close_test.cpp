#include "api/slots.hpp"
#include "core/scripted_test.hpp"
#include "support/system.hpp"

namespace norvalib::test {
namespace {

class OpenAndClose : public ScriptedTest {
 protected:
  static std::uint32_t OwnerOf(Net net) {
    std::uint32_t owner = 1;
    EXPECT_EQ(canGetOwner(net, &owner), CanOk);
    return owner;
  }
};

TEST_F(OpenAndClose, TheFirstHandleStartsTheDeviceAndTheLastStopsIt) {
  Start();
  Handle first(kNet);
  EXPECT_THAT(Device().TakeCalls(), ElementsAre("CheckHardware", "ResetHardware", "StartThreads",
                                                "MarkActivity", "SetBaudrate 0 2"));
  Handle second(kNet + 1, {.baud = std::nullopt});
  EXPECT_THAT(Device().TakeCalls(), ElementsAre("CheckHardware", "MarkActivity"));

  Handle third(kNet + 2);
  Device().TakeCalls();
  third.Close();
  second.Close();
  EXPECT_THAT(Device().TakeCalls(), ElementsAre("StopChannel 2"));
  first.Close();
  EXPECT_THAT(Device().TakeCalls(),
              ElementsAre("StopChannel 0", "StopThreads", "CloseDriver", "ResetDeviceState"));

  // What one session has left unsent must not reach the bus of the next.
  Device().transmits = false;
  Handle(kNet).Write(Standard(1));
  Device().transmits = true;
  const Handle next(kNet);
  next.Write(Standard(2));
  EXPECT_THAT(AwaitSent(1), ElementsAre(Standard(2)));
}

// Here another net keeps the device running, and a bridge outlives the handles of its target.
TEST_F(OpenAndClose, ANetsLastCloseDropsWhatItsHandlesWroteButNotWhatIsBridgedToIt) {
  Start();
  Device().transmits = false;
  const Handle source(kNet + 1);
  auto writer = std::make_unique<Handle>(kNet);
  ASSERT_EQ(canSetBridgeFilter(source, *writer, 0, 0, 0), CanOk);
  writer->Write(NumberedFrames(3));
  Receive({Standard(0x300)}, kNet + 1);
  writer.reset();

  Device().transmits = true;
  const Handle next(kNet);
  next.Write(Standard(0x102));
  EXPECT_THAT(AwaitSent(2), ElementsAre(Standard(0x300), Standard(0x102)));
}

// A bridged frame is its source's: queued before the source's last close, it is void, while what
// the bridge forwards after that close still goes out.
TEST_F(OpenAndClose, ANetsLastCloseDropsWhatWasBridgedFromIt) {
  Start();
  Device().transmits = false;
  const Handle target(kNet);
  auto source = std::make_unique<Handle>(kNet + 1);
  ASSERT_EQ(canSetBridgeFilter(*source, target, 0, 0, 0), CanOk);
  Receive({Standard(0x300), Standard(0x301)}, kNet + 1);
  source.reset();

  Device().transmits = true;
  target.Write(Standard(0x102));
  AwaitSent(1);
  Receive({Standard(0x302)}, kNet + 1);
  EXPECT_THAT(AwaitSent(2), ElementsAre(Standard(0x102), Standard(0x302)));
}

TEST_F(OpenAndClose, AUsbDeviceIsOnlyTakenOffline) {
  Start({kNet}, DeviceType::Usb);
  Handle handle(kNet);
  Device().TakeCalls();
  handle.Close();
  EXPECT_THAT(Device().TakeCalls(),
              ElementsAre("StopChannel 0", "ExecuteInstruction 253 0 0 255", "ResetDeviceState"));
}

TEST_F(OpenAndClose, AFailedOpenGivesItsReasonAndLeavesNothingBehind) {
  Start();
  std::uint32_t handle = 0;
  EXPECT_EQ(TryOpen(183), ErrInvalidParameter);
  EXPECT_EQ(canOpen(kNet, 0, 0, 65536, 0, "", "", "", &handle), ErrInvalidParameter);
  EXPECT_EQ(canOpen(kNet, 0, 0, 0, -2, "", "", "", &handle), ErrInvalidParameter);
  EXPECT_EQ(TryOpen(29), ErrNetNotAvailable);
  for (const char* operation : {"CheckHardware", "ResetHardware", "StartThreads"}) {
    Device().Answer(operation, ErrDriverOpen);
    EXPECT_EQ(TryOpen(kNet), ErrDriverOpen) << operation;
    Device().Answer(operation, CanOk);
  }
  Device().channel_count = 2;
  EXPECT_EQ(TryOpen(kNet + 2), ErrNetNotAvailable);
  EXPECT_EQ(Device().TakeCalls().back(), "StopThreads");

  const Handle good(0x80000000 | kNet);
  EXPECT_EQ(good, 0xF800u);
  EXPECT_EQ(TryOpen(kNet + 2), ErrNetNotAvailable);
  good.Write(Standard(1));
  EXPECT_THAT(AwaitSent(1), ElementsAre(Standard(1)));
}

TEST_F(OpenAndClose, SmallHandlesNeverTakeTheFirstEightSlots) {
  Start();
  for (Slot slot = 8; slot < 511; ++slot) PublishHandle(Shared(), slot, 0);
  const Handle last(kNet, {.small_ring = true});
  EXPECT_EQ(last, 0xF9FFu);
  std::uint32_t handle = 0;
  EXPECT_EQ(canOpenSH(kNet, 0, 0, 0, 0, "", "", "", &handle), ErrNoFreeHandle);
  EXPECT_EQ(TryOpen(kNet), CanOk);
  for (const std::uint32_t bad : {0u, 0xF7FFu, 0xF800u, 0xFA00u}) {
    EXPECT_EQ(canIsHandleValid(bad), ErrInvalidHandle);
    EXPECT_EQ(canClose(bad), ErrInvalidHandle);
  }
}

TEST_F(OpenAndClose, OwnershipPassesToTheHighestHandleThatIsLeft) {
  Start();
  std::uint32_t owner = 1;
  EXPECT_EQ(canGetOwner(kNet, &owner), ErrNotOwnNet);
  Handle first(kNet, {.baud = std::nullopt});
  const Handle second(kNet, {.baud = std::nullopt}), third(kNet, {.baud = std::nullopt});
  EXPECT_EQ(canGetOwner(kNet + 1, &owner), ErrInvalidHandle);
  EXPECT_EQ(owner, 0u);
  EXPECT_EQ(canSetBaudrate(second, CanBaud500k), ErrOwnerBaudMissing);
  EXPECT_EQ(canSetBaudrate(first, CanBaud500k), CanOk);
  first.Close();
  EXPECT_EQ(OwnerOf(kNet), third);
  EXPECT_EQ(StatusOf(third).baud, CanBaud500k);

  EXPECT_EQ(canSetBaudrateForce(second, CanBaud125k), CanOk);
  EXPECT_EQ(canIsNetOwner(second), CanOk);
  EXPECT_EQ(canIsNetOwner(third), ErrGeneral);
  EXPECT_EQ(StatusOf(third).baud, CanBaud125k);
  EXPECT_EQ(canSetOwner(kNet + 1, third), ErrNotOwnNet);
  EXPECT_EQ(canSetOwner(kNet, third), CanOk);
  EXPECT_EQ(OwnerOf(kNet), third);
}

TEST_F(OpenAndClose, AGuestsBitRateMatchesOnlyTheSameTiming) {
  Start();
  const Handle owner(27), guest(27);
  const struct {
    std::int32_t of_net, asked;
    Result result;
  } cases[] = {{CanBaud500k, CanBaudUserTiming | 0x001C, CanOk},
               {CanBaudUserTiming | 0x011C, CanBaud250k, CanOk},
               {CanBaud500k, CanBaudUserTiming | 0x011C, ErrBaudMismatch},
               {CanBaudUserTiming | 0x011C, CanBaud500k, ErrBaudMismatch},
               {CanBaud1M, 9, ErrBaudMismatch},
               {9, CanBaudUserTiming, ErrBaudMismatch}};
  for (const auto& [of_net, asked, result] : cases) {
    ASSERT_EQ(canSetBaudrate(owner, of_net), CanOk);
    EXPECT_EQ(canSetBaudrate(guest, asked), result) << of_net << ", " << asked;
  }

  // The low half of this failure is 0, which is also the index of the net's bit rate.
  const Handle real(kNet, {.baud = CanBaud1M}), real_guest(kNet, {.baud = CanBaud1M});
  Device().Answer("GetBitTiming", ErrGeneral);
  EXPECT_EQ(canSetBaudrate(real_guest, CanBaud500k), ErrBaudMismatch);
}

// Only a refusal made before the device was touched is sure to have left it alone: one that the
// device class says is such, or any refusal of the value itself.
TEST_F(OpenAndClose, AFailedBitRateChangeLeavesTheNetWithoutARateUntilItsOwnerSetsOne) {
  Start();
  using Calls = std::vector<std::string>;
  const Handle keeps_the_device_running(kNet + 1);
  struct Case {
    Result failure;
    bool said_untouched;
    bool untouched;
  };
  for (const auto [failure, said_untouched, untouched] :
       {Case{ErrInvalidParameter, false, true}, Case{ErrAccessFailed, false, false},
        Case{ErrGeneral, false, false}, Case{ErrAccessFailed, true, true},
        Case{ErrGeneral, true, true}}) {
    SCOPED_TRACE(testing::Message() << failure << (said_untouched ? " untouched" : ""));
    Device().refuses_untouched = said_untouched;
    {
      const Handle owner(kNet), guest(kNet, {.baud = std::nullopt});
      Receive({Standard(1)});
      Device().Answer("SetBaudrate", failure);
      EXPECT_EQ(canSetBaudrate(owner, CanBaud20k), failure);
      EXPECT_EQ(canSetBaudrate(owner, CanBaud20k), failure);
      EXPECT_EQ(StatusOf(guest).baud, untouched ? std::uint32_t{CanBaud500k} : 0xFFFFFFFF);
      std::int32_t age = -1;
      EXPECT_EQ(canGetDiffTimeLastFrame(guest, &age), untouched ? CanOk : ErrNetNotInitialised);
      if (untouched) {
        EXPECT_GE(age, 0) << "the frame before the refusal is still the last";
      }
      EXPECT_EQ(canSetBaudrate(guest, CanBaud500k), untouched ? CanOk : ErrOwnerBaudMissing);
      EXPECT_EQ(Transfer(canWrite, guest).first, untouched ? CanOk : ErrNetNotInitialised);

      Device().Answer("SetBaudrate", CanOk);
      Device().TakeCalls();
      EXPECT_EQ(canSetBaudrate(owner, CanBaud500k), CanOk);
      EXPECT_EQ(Device().TakeCalls(), untouched ? Calls{} : Calls{"SetBaudrate 0 2"});
      EXPECT_EQ(StatusOf(guest).baud, CanBaud500k);
    }

    // What such a failure may have started is stopped with the net's last close.
    Handle unset(kNet, {.baud = std::nullopt});
    Device().Answer("SetBaudrate", failure);
    EXPECT_EQ(canSetBaudrate(unset, CanBaud20k), failure);
    Device().Answer("SetBaudrate", CanOk);
    Device().TakeCalls();
    unset.Close();
    EXPECT_EQ(Device().TakeCalls(), untouched ? Calls{} : Calls{"StopChannel 0"});
  }
  Device().refuses_untouched = false;
  const Handle last(kNet, {.baud = std::nullopt});
  Shared().OfNet(kNet).NetReady = 0;
  EXPECT_EQ(canSetBaudrate(last, CanBaud500k), ErrNetNotReady);
}

// FreeSlot alone is what the sweep does when the device is too slow to answer the close.
TEST_F(OpenAndClose, ANewHandleInheritsNothingFromTheLastOneInItsSlot) {
  Start();
  for (const bool closed : {true, false}) {
    for (const Net next_net : {kNet, Net{27}}) {
      std::uint32_t old = 0, next = 0;
      ASSERT_EQ(canOpen(kNet, 0, 0, 0, 0, "", "", "", &old), CanOk);
      canEnableAllIds(old, 1);
      Receive({Standard(1)});
      closed ? void(canClose(old)) : FreeSlot(Shared(), SlotOf(old));

      ASSERT_EQ(canOpen(next_net, 0, 0, 0, 0, "", "", "", &next), CanOk);
      ASSERT_EQ(next, old);
      EXPECT_EQ(Transfer(canReadNoWait, next).first, ErrNoIdEnabled);
      canEnableAllIds(next, 1);
      if (next_net != kNet) Receive({Standard(2)});
      EXPECT_EQ(Transfer(canReadNoWait, next).first, ErrNoMessage);
      canClose(next);
    }
  }
}

TEST_F(OpenAndClose, AHandleWhoseCloseNeverArrivedNeitherOwnsItsNetNorKeepsTheDeviceRunning) {
  Start();
  std::uint32_t abandoned = 0;
  ASSERT_EQ(canOpenSH(kNet, 0, 0, 0, 0, "", "", "", &abandoned), CanOk);
  FreeSlot(Shared(), SlotOf(abandoned));

  Handle handle(kNet);
  EXPECT_EQ(canIsNetOwner(handle), CanOk);
  handle.Close();
  EXPECT_THAT(Device().TakeCalls(), ::testing::Contains("StopThreads"));
}

// The sweep holds the mutex that every open, close and command of the machine needs.
TEST_F(OpenAndClose, TheSweepGivesUpOnTheCloseOfADeviceThatStaysBusy) {
  Start();
  std::uint32_t abandoned = 0;
  ASSERT_EQ(canOpen(kNet, 0, 0, 0, 0, "", "", "", &abandoned), CanOk);
  Shared().Handles.ProcessTable[3] = kNoProcess;
  Shared().Handles.HandleOwnerPid[SlotOf(abandoned)] = kNoProcess;
  Device().Hold("StopThreads");
  Shared().OfDevice(DeviceOf(kNet)).DeviceBusy = 1;

  const Deadline not_before_the_limit(10s);
  auto sweep = InBackground(canControlPIDs);
  EXPECT_EQ(sweep.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(not_before_the_limit.Passed());
  EXPECT_EQ(canIsHandleValid(abandoned), ErrInvalidHandle);
  EXPECT_EQ(TryOpen(27), CanOk);

  Device().Release();
  Shared().OfDevice(DeviceOf(kNet)).DeviceBusy = 0;
  EXPECT_TRUE(Eventually([] { return Shared().OfNet(kNet).NetOnline == 0; }));
}

TEST_F(OpenAndClose, ClosingEndsTheCallsThatOtherThreadsAreIn) {
  Start();
  Device().transmits = false;
  Handle handle(kNet), writing(kNet + 1);
  const std::uint32_t value = handle, writing_value = writing;
  auto read = InBackground([&] { return Transfer(canRead, value); });
  auto confirm = InBackground([&] { return Transfer(canConfirmedTransmit, value); });
  auto write = InBackground([&] { return Transfer(canWrite, writing_value, NumberedFrames(600)); });
  EXPECT_TRUE(Eventually([&] {
    return Shared().Handles.HandleReadBusy[SlotOf(value)] && Device().HasTransmitMessages(0) &&
           Device().HasTransmitMessages(1);
  }));
  handle.Close();
  writing.Close();
  EXPECT_EQ(read.get(), Outcome(ErrNoMessage, 0));
  EXPECT_EQ(confirm.get(), Outcome(ErrNetNotInitialised, 0));
  EXPECT_THAT(write.get(), ::testing::Pair(::testing::Lt(CanOk), 511));
}

TEST_F(OpenAndClose, AHandleMayComeAndGoUnderThreadsThatUseIt) {
  Start();
  const Handle keeps_running(27);
  const std::uint32_t value = keeps_running + 1;
  std::atomic<bool> done = false;
  const auto repeat = [&](auto call) {
    return InBackground([&done, call] {
      for (; !done; SleepFor(0ms)) call();
    });
  };
  const std::array users = {repeat([=] { Transfer(canRead, value); }),
                            repeat([=] { Transfer(canWrite, value); }),
                            repeat([=] { Transfer(canConfirmedTransmit, value); }),
                            repeat([=] { canClearBuffer(value); })};
  for (int round = 0; round < 30; ++round) {
    const Handle handle(28, {.mode = CanModeEcho});
    EXPECT_EQ(handle, value);
    SleepFor(2ms);
  }
  done = true;
}

}  // namespace
}  // namespace norvalib::test
