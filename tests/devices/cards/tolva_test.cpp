#include "base/process_clock.hpp"
#include "card_checks.hpp"
#include "devices/cards/tolva_device.hpp"
#include "sim/cards/simulated_tolva.hpp"

namespace norvalib::test {
namespace {

using Tolva = CardTest<SimulatedTolva>;

TEST_F(Tolva, ReportsABusOffThatComesWhileTheOtherChannelIsSetUp) {
  const Handle first(15);
  card.EmitBeforeAnswer({0x82, 1, 0x08});
  const Handle second(16);
  EXPECT_TRUE(first.AwaitStatus(CanStatusBusOff));
}

TEST_F(Tolva, ReportsEachStateAndErrorOnItsOwnChannel) {
  const Handle first(15), second(16);
  const std::uint8_t cases[][3] = {{0x82, 0x01, CanStatusOverrun},
                                   {0x82, 0x02, CanStatusBusError},
                                   {0x82, 0x04, 0x10},
                                   {0x82, 0x08, CanStatusBusOff},
                                   {0x80, 0x06, 0x10},
                                   {0x81, 0x10, CanStatusOverflow}};
  for (const auto& [kind, report, bits] : cases) {
    card.Emit({kind, 2, report});
    EXPECT_EQ(NextStatusBits(second), bits) << +kind << ' ' << +report;
  }
  EXPECT_EQ(StatusOf(second).controller_status, 1);
  EXPECT_EQ(StatusOf(first).handle_status, 0);
}

TEST_F(Tolva, IsGivenAUsersTiming) {
  const Handle handle(16, {.baud = CanBaudUserTiming | 0x0314});
  EXPECT_EQ(card.second_timing, 0x0314);
  EXPECT_EQ(canSetBaudrate(handle, 9), ErrAccessFailed);
}

TEST_F(Tolva, KeepsACopyOfItsRegistersAndTakesALengthAboveEightAsEight) {
  const Handle handle(15);
  card.Emit({0x60, 16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14});
  card.Emit({0x60, 17});
  card.Emit({0x70, 0x23, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0xF8});
  EXPECT_THAT(handle.Read(1), ::testing::ElementsAre(Standard(0x123, {1, 2, 3, 4, 5, 6, 7, 8})));
  InstructionBlock read = {0x53, 0, 12, 3};
  EXPECT_EQ(canInstruction(handle, read.data()), CanOk);
  EXPECT_THAT(std::span(read).subspan(4, 3), ::testing::ElementsAre(13, 14, 0));
  EXPECT_EQ(Instruct(handle, {0x53, 0, 10, 8}), ErrGeneral);
  EXPECT_EQ(Instruct(handle, {0x53, 0, 0xFFFFFFFF, 2}), ErrGeneral);
}

TEST_F(Tolva, StampsFramesWithTheCardsMillisecondsInTenths) {
  const Handle handle(16, {.mode = CanModeEcho});
  card.Emit({0x71, 0x23, 0x01, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xFF, 0xFF, 0x8F});
  card.Emit({0xC3, 0x78, 0x56, 0x34, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0x34, 0x12, 0x0B});
  EXPECT_TRUE(SameTimedFrames(handle.Read(2),
                              FrameList{At(Standard(0x123, {1, 2, 3, 4, 5, 6, 7, 8}), 5'242'870),
                                        At(Echo(Remote(Extended(0x12345678))), 2'012'680)}));

  card.start = 300'000;
  const std::uint32_t first = card.Milliseconds();
  card.InjectOn(1, NumberedFrames(50));
  handle.Write(NumberedFrames(50));
  const FrameList frames = handle.Read(100);
  const std::uint32_t last = card.Milliseconds();
  EXPECT_EQ(frames.size(), 100);
  for (const CanMessage& frame : frames) {
    EXPECT_GE(frame.timestamp, first * 10);
    EXPECT_LE(frame.timestamp, last * 10);
    EXPECT_EQ(frame.flags, 0);
  }
}

class TolvaSynchronised : public Tolva {
 protected:
  void SetUp() override {
    SetSetting("SynchronizeTimestamp", 1);
    card.start = 300'000;
    Tolva::SetUp();
  }
};

TEST_F(TolvaSynchronised, StampsFramesWithTheHostsTime) {
  const Handle handle(15, {.mode = CanModeEcho});
  const std::uint64_t first = ProcessTime();
  card.Inject(NumberedFrames(20));
  handle.Write(NumberedFrames(20));
  const FrameList frames = handle.Read(40);
  EXPECT_EQ(frames.size(), 40);
  for (const CanMessage& frame : frames) {
    EXPECT_GE(frame.timestamp, first);
    EXPECT_LE(frame.timestamp, ProcessTime());
    EXPECT_EQ(frame.flags, 0);
  }
}

/// Through the driver, and at the ports.
class TolvaLink : public ServiceTest, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    card.Install(*this);
    StartServiceWith([](DeviceContext& context, DeviceId index) {
      return index == 5 ? std::make_unique<cTOLVA>(context, index, 100ms) : nullptr;
    });
  }

  SimulatedTolva card{GetParam()};
};

INSTANTIATE_TEST_SUITE_P(Cards, TolvaLink, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Ports" : "Driver"; });

TEST_P(TolvaLink, KeepsBothChannelsInOrderThoughTheCardIsBusyAtTimes) {
  card.gets_busy = true;
  ExpectBothChannelsInOrder(card, 500);
}

TEST_P(TolvaLink, SendsTheWholeSetUpOfAChannelThoughItsTimingIsNotAnswered) {
  const Handle handle(16, {.baud = std::nullopt});
  const std::vector<std::uint16_t> setup = {0x3004, 0x3002, 0x300D, 0x9002};
  for (const int silent : {0x3002, -1}) {
    card.silent_to = silent;
    const std::size_t before = card.Commands().size();
    EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), silent < 0 ? CanOk : ErrAccessFailed);
    const std::vector<std::uint16_t> commands = card.Commands();
    EXPECT_EQ(std::vector(commands.begin() + std::ptrdiff_t(before), commands.end()), setup);
  }
}

// Either way the card has taken the timing of the change that failed, and runs at it. The answer to
// the bus-on block after an unanswered timing is left to the receive thread, and may be taken for
// the answer to a later command, so that case comes last.
TEST_P(TolvaLink, SetsTheOldBitRateAgainAfterAChangeThatTheCardLeftUnanswered) {
  const Handle handle(15);
  for (const int silent : {0x9001, 0x3001}) {
    card.silent_to = silent;
    EXPECT_EQ(canSetBaudrate(handle, CanBaud250k), ErrAccessFailed);
    EXPECT_EQ(card.BitRate(), 250'000u);
    card.silent_to = -1;
    EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), CanOk);
    EXPECT_EQ(card.BitRate(), 500'000u) << std::hex << silent;
  }
}

// The ports show the card busy before a byte goes out, but the driver may have passed on a part.
TEST_P(TolvaLink, KeepsTheNetOnlyAtItsPortsWhenTheCardIsTooBusyToTakeAChange) {
  const Handle owner(15), guest(15, {.baud = std::nullopt});
  const int written = card.settings_written;
  card.busy = true;
  EXPECT_EQ(canSetBaudrate(owner, CanBaud250k), ErrAccessFailed);
  card.busy = false;
  EXPECT_EQ(card.settings_written, written);
  EXPECT_EQ(card.BitRate(), 500'000u);
  EXPECT_EQ(StatusOf(guest).baud, GetParam() ? std::uint32_t{CanBaud500k} : 0xFFFFFFFF);
  EXPECT_EQ(canSetBaudrate(owner, CanBaud500k), CanOk);
  EXPECT_EQ(card.settings_written - written, GetParam() ? 0 : 4);
}

TEST_P(TolvaLink, SurvivesThePullingOfTheCard) {
  {
    const Handle handle(15);
    card.pulled = true;
    handle.Write(NumberedFrames(100));
    EXPECT_EQ(canSetBaudrate(handle, CanBaud250k), ErrAccessFailed);
    EXPECT_THAT(handle.Drain(), ::testing::IsEmpty());
  }
  EXPECT_TRUE(FailsInTime(TryOpen(15)));
  card.pulled = false;
  EXPECT_EQ(TryOpen(15), CanOk);
}

/// The card's socket is empty when the service starts.
class TolvaInsertedLater : public TolvaLink {
 protected:
  void SetUp() override {
    card.InstallSocket(*this);
    StartServiceWith([](DeviceContext& context, DeviceId index) {
      return index == 5 ? std::make_unique<cTOLVA>(context, index, 100ms) : nullptr;
    });
  }
};

INSTANTIATE_TEST_SUITE_P(Cards, TolvaInsertedLater, ::testing::Bool(),
                         [](const auto& row) { return row.param ? "Ports" : "Driver"; });

TEST_P(TolvaInsertedLater, IsServedOnceItIsThere) {
  EXPECT_EQ(TryOpen(15), ErrDeviceNotReady);
  card.Insert(*this);
  ExpectBothChannelsInOrder(card, 10);
}

}  // namespace
}  // namespace norvalib::test
