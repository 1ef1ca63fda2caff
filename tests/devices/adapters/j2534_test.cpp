#include "devices/adapters/adapter_test.hpp"
#include "devices/adapters/adapters.hpp"
#include "platform/process.hpp"

namespace norvalib::test {
namespace {

using namespace std::string_literals;
using ::testing::Each;
using ::testing::ElementsAre;

class J2534Test : public AdapterTest {
 protected:
  /// With all four devices.
  void StartWith(J2534Limits limits = {.reopen = 0ms}) {
    MakePresent(*this, 56);
    MakePresent(*this, 58);
    StartServiceWith([=](DeviceContext& context, DeviceId index) {
      return index >= 56 && index <= 59 ? MakeJ2534With(context, index, limits) : nullptr;
    });
  }
};

TEST_F(J2534Test, EachNetHasItsDeviceNameAndProtocol) {
  StartWith();
  const std::tuple<Net, std::string, std::string> rows[] = {
      {169, "first", "9001"},  {171, "first", "9002"}, {174, "second", "9000"},
      {178, "second", "9003"}, {72, "first", "9000"},  {73, "first", "9001"},
      {74, "first", "9002"},   {75, "first", "9003"}};
  for (const auto& [net, name, protocol] : rows) {
    SCOPED_TRACE(net);
    bus.ForgetCalls();
    const Handle handle(net, {.baud = 0x100});
    EXPECT_THAT(bus.Calls("PassThruOpen"), ElementsAre("PassThruOpen(" + name + ")"));
    EXPECT_THAT(bus.Calls("PassThruConnect"),
                Each("PassThruConnect(7, " + protocol + ", 80000800, 1000000)"));
    CanStatusBlock status{};
    ASSERT_EQ(canStatus(handle, &status), CanOk);
    EXPECT_EQ(status.firmware_info, 0x1A2Bu);
  }
  EXPECT_EQ(TryOpen(170), ErrNetNotAvailable);
}

TEST_F(J2534Test, AnApplicationsNameHoldsWhileItHasAnOwnerAndNoChannelRuns) {
  StartWith();
  const Handle idle(kJ2534, kNoBitRate);
  NetTable& nets = Shared().Nets;
  nets.J2534NamesPid = CurrentProcessId();
  nets.J2534DeviceName[0].Store("mapped");
  Handle running(kJ2534 + 1);
  nets.J2534NamesPid = 0;
  EXPECT_EQ(TryOpen(kJ2534), CanOk);
  EXPECT_THAT(bus.Calls("PassThruOpen"),
              ElementsAre("PassThruOpen(first)", "PassThruOpen(mapped)"));

  running.Close();
  EXPECT_EQ(TryOpen(kJ2534), CanOk);
  EXPECT_EQ(bus.Calls("PassThruOpen").back(), "PassThruOpen(first)");
  EXPECT_EQ(bus.Calls("PassThruClose").size(), 2u);
}

TEST_F(J2534Test, AFailedOpenHoldsOffBothDevicesOfItsPair) {
  // Longer than the millisecond tick can count, so that only a real failure can hold the first off.
  StartWith({.reopen = 1200h});
  bus.Answer("PassThruOpen(first)", 8);
  EXPECT_EQ(TryOpen(168), ErrDeviceNotReady);
  bus.ForgetAnswers();
  EXPECT_EQ(TryOpen(168), ErrDeviceNotReady);
  EXPECT_EQ(TryOpen(171), ErrDeviceNotReady);
  EXPECT_THAT(bus.Calls(), ElementsAre("load VMK44J32_2", "PassThruOpen(first)", "unload"));
  EXPECT_EQ(TryOpen(174), CanOk);
}

TEST_F(J2534Test, AnInterfaceThatWasOnlyCountedIsReleased) {
  StartWith({.idle = 100ms});
  const Handle handle(kJ2534);
  std::uint32_t count = 0;
  ASSERT_EQ(canGetNumberOfConnectedDevices(&count), CanOk);
  EXPECT_EQ(count, 8u);
  ASSERT_TRUE(Eventually(
      [&] { return bus.Calls("PassThruOpen").size() == bus.Calls("PassThruClose").size() + 1; }));
  ExpectTraffic(handle);
  EXPECT_EQ(TryOpen(174), CanOk);
}

TEST_F(J2534Test, TheServicesEndClosesTheInterfaceForGood) {
  StartWith();
  std::uint32_t never_closed = 0;
  ASSERT_EQ(canOpen(kJ2534, 0, 0, 0, 0, "test", nullptr, nullptr, &never_closed), CanOk);
  ASSERT_EQ(canSetBaudrate(never_closed, CanBaud500k), CanOk);
  EndService();
  EXPECT_EQ(bus.Calls("PassThruOpen").size(), 1u);
  EXPECT_EQ(bus.Calls("PassThruClose").size(), 1u);
}

TEST_F(J2534Test, ABitRateChangeMakesAThirdConnectionForAMoment) {
  StartWith();
  const Handle handle(kJ2534);
  bus.ForgetCalls();
  ASSERT_EQ(canSetBaudrate(handle, CanBaud250k), CanOk);
  EXPECT_THAT(bus.Calls(),
              ElementsAre("PassThruConnect(7, 9000, 80000800, 250000)", "PassThruDisconnect(3)"));
  EXPECT_THAT(hardware.Pauses(), ElementsAre(100ms));
}

TEST_F(J2534Test, AFailedConnectLeavesNoConnectionBehind) {
  StartWith();
  const Handle handle(kJ2534, kNoBitRate);
  for (const char* call : {"PassThruConnect", "PassThruStartMsgFilter"}) {
    bus.Answer(call, 7, 1);
    EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), ErrAccessFailed);
    bus.ForgetAnswers();
  }
  EXPECT_THAT(
      bus.Calls("PassThruDisconnect"),
      ElementsAre("PassThruDisconnect(1)", "PassThruDisconnect(3)", "PassThruDisconnect(2)"));
  ASSERT_EQ(canSetBaudrate(handle, CanBaud500k), CanOk);
  ExpectTraffic(handle);
}

TEST_F(J2534Test, AFullBufferNeitherLosesNorRepeatsFrames) {
  StartWith();
  const Handle handle(kJ2534);
  bus.Set("room", 3);
  handle.Write(NumberedFrames(50));
  ASSERT_TRUE(AwaitSent(0, 50));
  EXPECT_TRUE(SameFrames(bus.Sent(0), NumberedFrames(50)));
  EXPECT_THAT(bus.Calls("PassThruWriteMsgs(1, 10, 0)"), ::testing::Not(::testing::IsEmpty()));
}

TEST_F(J2534Test, ALostInterfaceComesBackWithItsBitRates) {
  StartWith();
  const Handle first(kJ2534, {.baud = CanBaud125k});
  const Handle second(kJ2534 + 1);
  ASSERT_EQ(canSetBaudrate(second, CanBaud1M), CanOk);
  bus.ForgetCalls();
  bus.Set("unplugged", 1);
  EXPECT_TRUE(first.AwaitStatus(CanStatusDeviceLost | CanStatusNotReady));
  EXPECT_TRUE(second.AwaitStatus(CanStatusDeviceLost | CanStatusNotReady));
  ASSERT_TRUE(AwaitCalls("PassThruOpen", 2));

  // Half a recovery is none.
  bus.Answer("PassThruConnect(7, 9001", 8);
  bus.Set("unplugged", 0);
  ASSERT_TRUE(AwaitCalls("PassThruConnect(7, 9001", 2));
  EXPECT_EQ(StatusBits(first), CanStatusNotReady);

  bus.ForgetAnswers();
  ASSERT_TRUE(Eventually([&] { return StatusBits(second) == 0; }));
  EXPECT_THAT(bus.Calls("PassThruConnect(7, 9000"), Each(::testing::EndsWith(" 125000)")));
  EXPECT_THAT(bus.Calls("PassThruConnect(7, 9001"), Each(::testing::EndsWith(" 1000000)")));
  ExpectTraffic(first, 0);
  ExpectTraffic(second, 1);
}

TEST_F(J2534Test, ALostInterfaceComesBackWithoutTheBitRateOfAChannelWhoseChangeFailed) {
  StartWith();
  const Handle handle(kJ2534);
  bus.Answer("PassThruConnect", 7);
  ASSERT_EQ(canSetBaudrate(handle, CanBaud250k), ErrAccessFailed);
  bus.ForgetAnswers();
  bus.ForgetCalls();
  bus.Set("unplugged", 1);
  EXPECT_TRUE(handle.AwaitStatus(CanStatusDeviceLost | CanStatusNotReady));
  bus.Set("unplugged", 0);
  ASSERT_TRUE(Eventually([&] { return StatusBits(handle) == 0; }));
  EXPECT_THAT(bus.Calls("PassThruConnect(7, 9000"), ::testing::IsEmpty());
  ASSERT_EQ(canSetBaudrate(handle, CanBaud500k), CanOk);
  ExpectTraffic(handle);
}

TEST_F(J2534Test, OnlyARealSerialNumberIsKept) {
  StartWith();
  const Handle handle(kJ2534, kNoBitRate);
  const std::string payload = "\0\0\0\0........\x12\x34\x56\x78"s;
  for (const std::string& answer :
       {""s, "\xC0\x04" + payload, "\x80\x52" + payload, "\x80\x04" + payload.substr(0, 15)}) {
    bus.Set("answer", answer);
    EXPECT_EQ(SerialOf(handle), Serial(CanOk, 0, 0));
  }
  bus.Set("answer", "\x80\x04" + payload);
  EXPECT_EQ(SerialOf(handle), Serial(CanOk, 0x1234, 0x56780000));
  EXPECT_EQ(SerialOf(handle), Serial(CanOk, 0x1234, 0x56780000));
  EXPECT_EQ(bus.Calls("request"), Texts(5, "request(88000, 000400000000)"));
  EXPECT_THAT(bus.Calls("PassThruConnect"), ElementsAre("PassThruConnect(7, 88000, 0, 0)"));
}

TEST_F(J2534Test, AnInstructionNeedsItsOwnAnswer) {
  StartWith();
  const Handle handle(kJ2534, kNoBitRate);
  const InstructionBlock instruction = {0x1A1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string payload = "\0\0\0\0\xFF"s + "BCDEFGHIJKLMNOP";
  InstructionBlock block = instruction;
  for (const std::string& answer :
       {""s, "\xC0\x52" + payload, "\x00\x52"s + payload, "\x80\x04" + payload, "\x80\x52"s}) {
    bus.Set("answer", answer);
    EXPECT_EQ(canInstruction(handle, block.data()), ErrGeneral);
    EXPECT_EQ(block, instruction);
  }
  bus.Set("answer", "\x80\x52" + payload);
  EXPECT_EQ(canInstruction(handle, block.data()), CanOk);
  EXPECT_THAT(block, ElementsAre(255, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75, 76, 77, 78, 79, 80));
  EXPECT_EQ(bus.Calls().back(), "request(88000, 0052A1000000A102030405060708090A0B0C0D0E0F10)");
}

TEST_F(J2534Test, AnAnswerThatCameLateCompletesNoLaterRequest) {
  StartWith();
  const Handle handle(kJ2534, kNoBitRate);
  const InstructionBlock instruction = {0x1A1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const std::string late = "\x80\x52\0\0\0\0"s + std::string(16, 'L');
  InstructionBlock block = instruction;
  bus.Set("late", 1);
  bus.Set("answer", late);
  EXPECT_EQ(canInstruction(handle, block.data()), ErrGeneral);
  bus.Set("late", 0);
  bus.Set("answer", "\x80\x52\0\0\0\0"s + std::string(16, 'R'));
  EXPECT_EQ(canInstruction(handle, block.data()), CanOk);
  EXPECT_THAT(block, Each(std::uint32_t{'R'}));

  bus.Set("late", 1);
  bus.Set("answer", late);
  EXPECT_EQ(canInstruction(handle, block.data()), ErrGeneral);
  bus.Set("late", 0);
  bus.Set("answer", "\x80\x04\0\0\0\0........\x12\x34\x56\x78"s);
  EXPECT_EQ(SerialOf(handle), Serial(CanOk, 0x1234, 0x56780000));
}

TEST_F(J2534Test, TheDelayInstructionSpacesFramesOut) {
  StartWith();
  const Handle handle(kJ2534);
  InstructionBlock block = {182, 0, 9, 0};
  bus.ForgetCalls();
  ASSERT_EQ(canInstruction(handle, block.data()), CanOk);
  EXPECT_EQ(block, (InstructionBlock{182, 255, 0, 0}));
  handle.Write(NumberedFrames(3));
  ASSERT_TRUE(Eventually([&] { return hardware.Pauses().size() == 3; }));
  EXPECT_THAT(hardware.Pauses(), Each(5ms));
  EXPECT_EQ(bus.Calls(), Texts(3, "PassThruWriteMsgs(1, 1, 100)"));
}

TEST_F(J2534Test, WithADelayAFrameLeavesTheQueueOnlyWhenItsTurnComes) {
  StartWith();
  const Handle handle(kJ2534);
  InstructionBlock block = {182, 0, 9, 0};
  ASSERT_EQ(canInstruction(handle, block.data()), CanOk);
  const TxRing& ring = Shared().TxRingArea[kJ2534];
  const SharedWord& sent = Shared().OfDevice(56).FrameCounters[2];
  std::mutex mutex;
  // At each write: the frames still queued, and those counted as sent.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> seen;
  bus.OnCall("PassThruWriteMsgs", [&] {
    const std::lock_guard lock(mutex);
    seen.emplace_back((ring.write - ring.read) % kTxRingSize, sent.load());
    if (seen.size() == 4) bus.Set("writes_lost", 1);
  });
  bus.ForgetCalls();
  handle.Write(NumberedFrames(10));
  ASSERT_TRUE(AwaitCalls("PassThruOpen"));
  bus.Set("writes_lost", 0);

  // The fifth frame was taken for a write that the lost interface refused, and goes first when it
  // is back, on its own; the reconnected channel has no delay.
  const FrameList expected = NumberedFrames(10);
  EXPECT_TRUE(AwaitSent(0, expected.size()));
  EXPECT_TRUE(SameFrames(bus.Sent(0), expected));
  EXPECT_EQ(sent, expected.size());
  const std::lock_guard lock(mutex);
  EXPECT_THAT(seen, ElementsAre(std::pair(9u, 0u), std::pair(8u, 1u), std::pair(7u, 2u),
                                std::pair(6u, 3u), std::pair(5u, 4u), std::pair(0u, 5u)));
}

struct WaitForRoom {
  const char* name;
  std::int32_t room;    ///< At the first write. Later ones find none.
  std::uint32_t delay;  ///< In half ms, as the delay instruction takes it.
};

class WaitingBatch : public J2534Test, public ::testing::WithParamInterface<WaitForRoom> {};

// Only the reads see the loss, so that the recovery's stop finds the batch waiting for room.
TEST_P(WaitingBatch, IsKeptWhenTheReceiverSeesTheLossAndGoesFirstOnceTheInterfaceIsBack) {
  StartWith();
  const Handle handle(kJ2534);
  InstructionBlock block = {182, 0, GetParam().delay, 0};
  ASSERT_EQ(canInstruction(handle, block.data()), CanOk);
  const SharedWord& sent = Shared().OfDevice(56).FrameCounters[2];
  bus.Set("room", GetParam().room);
  bus.Answer("PassThruOpen", 8);
  // The interface is lost during the first write, and has no room after it.
  std::atomic<int> writes = 0;
  bus.OnCall("PassThruWriteMsgs", [&] {
    if (++writes == 1) {
      bus.Set("reads_lost", 1);
    } else {
      bus.Set("room", 0);
    }
  });
  bus.ForgetCalls();
  handle.Write(NumberedFrames(10));
  ASSERT_TRUE(AwaitCalls("PassThruOpen"));
  EXPECT_EQ(sent, static_cast<std::uint32_t>(GetParam().room));

  bus.Set("room", 10);
  bus.Set("reads_lost", 0);
  bus.ForgetAnswers();
  ASSERT_TRUE(Eventually([&] { return StatusBits(handle) == 0; }));
  handle.Write(Numbered(10));
  ASSERT_TRUE(Eventually([&] {
    const FrameList line = bus.Sent(0);
    return !line.empty() && line.back() == Numbered(10);
  }));
  EXPECT_TRUE(SameFrames(bus.Sent(0), NumberedFrames(11)));
  EXPECT_TRUE(Eventually([&] { return sent == bus.Sent(0).size(); }));
}

const WaitForRoom kWaitsForRoom[] = {
    {"NothingTaken", 0, 0},
    {"PartlyTaken", 3, 0},
    {"OneAtATime", 0, 9},
};
INSTANTIATE_TEST_SUITE_P(J2534, WaitingBatch, ::testing::ValuesIn(kWaitsForRoom), kRowName);

// The channel's own stop drops it, and comes before any stop of the device.
TEST_F(J2534Test, ABatchThatWaitedForRoomIsDroppedByTheLastCloseOfTheNet) {
  StartWith();
  const Handle other(kJ2534 + 1);
  Handle handle(kJ2534);
  bus.Set("room", 0);
  bus.ForgetCalls();
  handle.Write(NumberedFrames(10));
  ASSERT_TRUE(AwaitCalls("PassThruWriteMsgs"));
  handle.Close();

  bus.Set("room", 10);
  const Handle again(kJ2534);
  again.Write(Numbered(10));
  ASSERT_TRUE(AwaitSent(0, 1));
  EXPECT_TRUE(SameFrames(bus.Sent(0), NumberedFrames(1, 10)));
}

// A bridge outlives the handles of its target. The channel's stop ends its transmitter, and the
// bridged batch that waited for room goes out at the next connection, ahead of the new owner's.
TEST_F(J2534Test, ABridgedBatchThatWaitedForRoomOutlivesTheLastCloseOfItsTarget) {
  StartWith();
  const Handle source(kJ2534 + 1);
  auto handle = std::make_unique<Handle>(kJ2534);
  ASSERT_EQ(canSetBridgeFilter(source, *handle, 0, 0, 0), CanOk);
  bus.Set("room", 0);
  bus.ForgetCalls();
  bus.Inject(1, FrameList{Standard(0x300), Standard(0x301)});
  ASSERT_TRUE(AwaitCalls("PassThruWriteMsgs", 2));
  handle.reset();

  bus.Set("room", 10);
  const Handle again(kJ2534);
  again.Write(Standard(0x200));
  ASSERT_TRUE(Eventually([&] {
    const FrameList line = bus.Sent(0);
    return !line.empty() && line.back() == Standard(0x200);
  }));
  EXPECT_THAT(bus.Sent(0), ElementsAre(Standard(0x300), Standard(0x301), Standard(0x200)));
}

}  // namespace
}  // namespace norvalib::test
