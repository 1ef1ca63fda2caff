#include <set>
#include <thread>

#include "devices/usb/usb_test.hpp"

namespace norvalib::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Pipe = SimulatedDravus::Pipe;

class UsbGeneration : public UsbTest, public ::testing::WithParamInterface<Specimen> {
 protected:
  std::size_t waiting() { return device.Get(&State::waiting_transfers).size(); }

  /// With the bus blocked: the device gets as many transfers as it holds, and no more.
  void ExpectFilled(const Handle& handle, Frames frames) {
    handle.Write(frames);
    ASSERT_TRUE(Eventually([&] { return waiting() >= credit; }));
    EXPECT_EQ(canFlush(handle, 300), ErrFlushTimeout) << "frames wait in the device";
    EXPECT_EQ(waiting(), credit);
  }

  /// The device acts on it, but its reply is lost.
  void StartWithoutReply() {
    device.Set(&State::scripted_replies, {{128, {}}});
    EXPECT_EQ(objects.at(DeviceOf(net))->SetBaudrate(0, CanBaud250k), ErrAccessFailed);
    device.Set(&State::scripted_replies, {});
  }

  void ExpectRestartOverAStartWithoutReply(bool then_never_sent);

  /// The device holds a write of frames of both nets, and then fails it with `fault`; the last
  /// close of the net under test returns meanwhile. Gives the frames that the keeper has written.
  FrameList CloseDuringAHeldWrite(const Handle& keeper, UsbStatus fault) {
    const std::size_t records = GetParam().model.usb2 ? 16 : 4;
    auto writer = std::make_unique<Handle>(net);
    // With the keeper's transfers in flight, the next one is packed once both nets have written.
    device.Set(&State::bus_blocked, true);
    FrameList kept = NumberedFrames(credit * records, 1000);
    keeper.Write(kept);
    EXPECT_TRUE(Eventually([&] { return waiting() == credit; }));
    writer->Write(NumberedFrames(3));
    kept.push_back(Extended(0x1ABCDEF, {0x55}));
    keeper.Write(kept.back());
    device.With([&](State& state) {
      state.takes_transfers = false;
      state.faults[Pipe::kOutput64] = {fault};
    });
    device.UnblockBus();
    EXPECT_TRUE(Eventually([&] { return device.Get(&State::writes_held) > 0; }));
    writer.reset();
    device.Set(&State::takes_transfers, true);
    return kept;
  }

  /// None of the closed net's frames has gone out, nor is reported lost to its next owner.
  void ExpectNothingOwedToTheNextSession() {
    EXPECT_THAT(device.Get(&State::sent)[0], IsEmpty());
    const Handle next(net);
    next.Write(NumberedFrames(1, 7));
    EXPECT_EQ(canFlush(next, 10'000), CanOk);
    EXPECT_TRUE(Sends(device, 0, NumberedFrames(1, 7)));
  }

  /// The command queue is full, so the start never leaves the host.
  void StartNeverSent() {
    cHWC& object = *objects.at(DeviceOf(net));
    device.Set(&State::takes_commands, false);
    // Then the host takes no command out of its queue.
    ASSERT_TRUE(Eventually([&] { return device.Get(&State::writes_held) > 0; }));
    InstructionBlock unawaited = {16, 0, 0, 0, 0, 0xC4, 0x3E};
    while (object.ExecuteInstruction(unawaited) == CanOk) {
    }
    InstructionBlock start = {128};
    EXPECT_EQ(object.ExecuteInstruction(start), ErrGeneral) << "the queue is full";
    device.Set(&State::takes_commands, true);
  }

  /// The device takes them in one go, so that its reports of them follow each other.
  void WriteAtOnce(const Handle& handle, Frames frames) {
    device.Set(&State::bus_blocked, true);
    handle.Write(frames);
    ASSERT_TRUE(Eventually([&] { return WaitingFrames(device) == frames.size(); }));
    device.UnblockBus();
  }

  const Net net = GetParam().net;
  SimulatedDravus& device = StartWith(GetParam().model, net);
  const std::size_t credit = GetParam().model.usb2 ? 16 : 4;
  const std::uint32_t scale = GetParam().model.usb2 ? 1 : 10;
};

INSTANTIATE_TEST_SUITE_P(Usb, UsbGeneration,
                         ::testing::Values(Specimen{"First", Dravus(), kDravusNet},
                                           Specimen{"Second", Pellaro(), kPellaroNet}),
                         ::testing::PrintToStringParamName());

TEST_P(UsbGeneration, CarriesALongRunOfFramesEachWayOnBothChannels) {
  // So many that the device's 16-bit counters wrap.
  constexpr std::uint32_t kFrames = 100'000, kBurst = 2'500;
  const std::array<Handle, 2> handles = {Handle(net), Handle(net + 1)};
  const auto exchange = [&](std::size_t channel) {
    for (std::uint32_t done = 0; done < kFrames && !HasFailure(); done += kBurst) {
      const FrameList out = NumberedFrames(kBurst, done + channel * kFrames);
      const FrameList in = NumberedFrames(kBurst, done + (channel + 2) * kFrames);
      device.Inject(channel, in);
      handles[channel].Write(out);
      EXPECT_TRUE(SameFrames(handles[channel].Read(kBurst), in));
      EXPECT_TRUE(Sends(device, channel, out));
    }
    EXPECT_EQ(canFlush(handles[channel], -1), CanOk);
    EXPECT_EQ(StatusOf(handles[channel]), 0);
    EXPECT_TRUE(handles[channel].Drain().empty());
  };
  std::thread second(exchange, 1);
  exchange(0);
  second.join();

  std::uint8_t expected = 0;
  EXPECT_TRUE(std::ranges::all_of(device.Get(&State::transfer_numbers),
                                  [&](std::uint8_t number) { return number == ++expected; }));
}

TEST_P(UsbGeneration, SendsNoMoreThanItsCreditAndFlushesOnceTheDeviceHasConsumedIt) {
  const Handle handle(net);
  device.Set(&State::bus_blocked, true);
  handle.Write(Numbered(0));
  ASSERT_TRUE(Eventually([&] { return waiting() == 1; }));
  EXPECT_EQ(canFlush(handle, 300), ErrFlushTimeout) << "written, but not consumed";

  handle.Write(NumberedFrames(399, 1));
  EXPECT_TRUE(Eventually([&] { return waiting() >= credit; }));
  EXPECT_EQ(canFlush(handle, 300), ErrFlushTimeout);
  EXPECT_EQ(waiting(), credit);

  std::thread bus_recovers([&] {
    SleepFor(100ms);
    device.UnblockBus();
  });
  EXPECT_EQ(canFlush(handle, -1), CanOk);
  EXPECT_TRUE(SameFrames(device.Get(&State::sent)[0], NumberedFrames(400)));
  bus_recovers.join();
}

TEST_P(UsbGeneration, FlushReportsTheFramesOfAFailedWriteOnce) {
  const Handle handle(net);
  device.Set(&State::bus_blocked, true);
  handle.Write(NumberedFrames(400));
  ASSERT_TRUE(Eventually([&] { return waiting() == credit; }));
  // The next write carries frames, since the writer waits for credit and sends nothing else.
  device.With([](State& state) { state.faults[Pipe::kOutput64] = {UsbStatus{0xE000000E}}; });
  device.UnblockBus();
  EXPECT_EQ(canFlush(handle, -1), ErrAccessFailed);
  EXPECT_EQ(canFlush(handle, -1), CanOk);
  EXPECT_LT(device.Get(&State::sent)[0].size(), 400u);
  EXPECT_EQ(StatusOf(handle), CanStatusLinkError);
}

TEST_P(UsbGeneration, AFailedWriteKeepsItsPlaceInTheDevicesBuffer) {
  const Handle handle(net);
  device.With([](State& state) {
    state.bus_blocked = true;
    state.faults[Pipe::kOutput64] = {UsbStatus{0xE000000E}};
  });
  handle.Write(NumberedFrames(400));
  ASSERT_TRUE(Eventually([&] { return waiting() >= credit - 1; }));
  EXPECT_EQ(canFlush(handle, 300), ErrFlushTimeout);
  EXPECT_EQ(waiting(), credit - 1) << "the device may have taken the failed one";

  device.UnblockBus();
  EXPECT_EQ(canFlush(handle, -1), ErrAccessFailed);
  EXPECT_EQ(canFlush(handle, -1), CanOk);
}

// A full transfer fails on its way; then frames go one at a time. The device consumes each, so its
// buffer never fills, although it is not known whether it got the failed one.
TEST_P(UsbGeneration, FramesGoOnOneByOneAfterAFullTransferFailedOnItsWay) {
  const Handle handle(net);
  const std::size_t records = GetParam().model.usb2 ? 16 : 4;
  device.With([&](State& state) {
    state.bus_blocked = true;
    state.faults[Pipe::kOutput64].assign(credit, UsbStatus::Ok);
    state.faults[Pipe::kOutput64].push_back(UsbStatus{0xE000000E});
  });
  const auto frames = static_cast<std::uint32_t>((credit + 1) * records);
  handle.Write(NumberedFrames(frames));
  ASSERT_TRUE(Eventually([&] { return waiting() == credit; }));
  device.UnblockBus();
  EXPECT_EQ(canFlush(handle, -1), ErrAccessFailed);

  for (std::uint32_t number = frames; number < frames + 3 * credit; ++number) {
    handle.Write(Numbered(number));
    ASSERT_EQ(canFlush(handle, 10'000), CanOk) << number;
  }
  EXPECT_EQ(device.Get(&State::sent)[0].size(), frames - records + 3 * credit);
}

// Its acknowledgement is lost, so the host takes the frames for lost; yet the device counts them.
TEST_P(UsbGeneration, AFailedWriteThatTheDeviceTookAllTheSameLeavesTheCreditRight) {
  const Handle handle(net);
  device.With([](State& state) {
    state.bus_blocked = true;
    state.faults_once_taken[Pipe::kOutput64] = {UsbStatus::Timeout};
  });
  ExpectFilled(handle, NumberedFrames(400));
  device.UnblockBus();
  EXPECT_EQ(canFlush(handle, -1), ErrAccessFailed);
  EXPECT_TRUE(SameFrames(device.Get(&State::sent)[0], NumberedFrames(400)));

  device.Set(&State::bus_blocked, true);
  handle.Write(Numbered(400));
  ASSERT_TRUE(Eventually([&] { return WaitingFrames(device) == 1; }));
  EXPECT_EQ(canFlush(handle, 300), ErrFlushTimeout) << "a frame waits in the device";
  ExpectFilled(handle, NumberedFrames(399, 401));

  device.UnblockBus();
  EXPECT_EQ(canFlush(handle, -1), CanOk);
  EXPECT_TRUE(SameFrames(device.Get(&State::sent)[0], NumberedFrames(800)));
}

TEST_P(UsbGeneration, TriesAHeldWriteAgainWithoutTheFramesOfANetClosedMeanwhile) {
  const Handle keeper(net + 1);
  const FrameList kept = CloseDuringAHeldWrite(keeper, UsbStatus::BadCrc);
  EXPECT_TRUE(Sends(device, 1, kept));
  EXPECT_EQ(canFlush(keeper, 10'000), CanOk);
  ExpectNothingOwedToTheNextSession();
}

TEST_P(UsbGeneration, AHeldWriteThatFailsOwesTheNextSessionOfANetClosedMeanwhileNothing) {
  const Handle keeper(net + 1);
  FrameList kept = CloseDuringAHeldWrite(keeper, UsbStatus{0xE000000E});
  kept.pop_back();
  EXPECT_TRUE(Sends(device, 1, kept));
  EXPECT_EQ(canFlush(keeper, 10'000), ErrAccessFailed) << "the keeper's last frame is lost";
  ExpectNothingOwedToTheNextSession();
}

// The start does not reach the device, so its counters go on; its last counter was small.
TEST_P(UsbGeneration, KeepsItsCreditAfterAStartThatTheDeviceNeverGot) {
  cHWC& object = *objects.at(DeviceOf(net));
  const Handle handle(net);
  for (const bool pushed : {true, false}) {
    // A start that is answered sets the counter to 0.
    ASSERT_EQ(object.SetBaudrate(0, CanBaud500k), CanOk);
    std::uint32_t first = device.Get(&State::sent)[0].size();
    handle.Write(Numbered(first++));
    ASSERT_EQ(canFlush(handle, -1), CanOk);
    if (pushed) {
      // Lost on its way, after the two timing commands.
      device.With([](State& state) {
        state.faults[Pipe::kOutput16] = {UsbStatus::Ok, UsbStatus::Ok, UsbStatus{0xE0001000}};
      });
      EXPECT_EQ(object.SetBaudrate(0, CanBaud500k), ErrAccessFailed);
    } else {
      StartNeverSent();
    }
    const std::uint32_t frames = 2 * credit;
    WriteAtOnce(handle, NumberedFrames(frames, first));
    EXPECT_EQ(canFlush(handle, -1), CanOk);

    device.Set(&State::bus_blocked, true);
    handle.Write(Numbered(first + frames));
    ASSERT_TRUE(Eventually([&] { return WaitingFrames(device) == 1; }));
    EXPECT_EQ(canFlush(handle, 300), ErrFlushTimeout) << "a frame waits in the device";
    device.UnblockBus();
    EXPECT_EQ(canFlush(handle, -1), CanOk);
    EXPECT_TRUE(SameFrames(device.Get(&State::sent)[0], NumberedFrames(first + frames + 1)));
    EXPECT_EQ(StatusOf(handle), 0);
  }
}

// A bit rate is set for either channel while frames of the first wait in the device, which keeps
// them.
TEST_P(UsbGeneration, AFlushWaitsForWhatTheDeviceHeldWhenABitRateWasSet) {
  for (const bool own : {true, false}) {
    const Handle handle(net);
    device.Set(&State::bus_blocked, true);
    handle.Write(NumberedFrames(3));
    ASSERT_TRUE(Eventually([&] { return WaitingFrames(device) == 3; }));
    std::optional<Handle> sibling;
    if (own) {
      ASSERT_EQ(canSetBaudrate(handle, CanBaud250k), CanOk);
    } else {
      sibling.emplace(net + 1, HandleOptions{.baud = CanBaud125k});
    }
    // Well within the second of quiet after which the host would take them for dropped.
    EXPECT_EQ(canFlush(handle, 100), ErrFlushTimeout) << "none of the three has left";
    device.UnblockBus();
    EXPECT_EQ(canFlush(handle, -1), CanOk);
    EXPECT_TRUE(Sends(device, 0, NumberedFrames(3)));
    EXPECT_EQ(StatusOf(handle), 0);
  }
}

// The device reports its counters on its own as it takes a start, before it starts them again and
// answers: that report still counts from the last start.
TEST_P(UsbGeneration, AReportBeforeTheReplyToAStartCountsOn) {
  const Handle handle(net);
  handle.Write(Numbered(0));
  ASSERT_EQ(canFlush(handle, -1), CanOk);
  device.With([](State& state) {
    state.bus_blocked = true;
    state.reports_at_start = true;
  });
  const auto held = static_cast<std::uint32_t>(credit);
  for (std::uint32_t number = 1; number <= held; ++number) {
    handle.Write(Numbered(number));
    ASSERT_TRUE(Eventually([&] { return waiting() == number; }));
  }
  ASSERT_EQ(canSetBaudrate(handle, CanBaud250k), CanOk);
  handle.Write(Numbered(held + 1));
  // Well within the second of quiet after which the host would take the held ones for dropped.
  EXPECT_EQ(canFlush(handle, 100), ErrFlushTimeout);
  EXPECT_EQ(waiting(), credit) << "the device holds no more";

  device.UnblockBus();
  EXPECT_EQ(canFlush(handle, -1), CanOk) << "nothing was lost";
  EXPECT_TRUE(Sends(device, 0, NumberedFrames(held + 2)));
  EXPECT_EQ(StatusOf(handle), 0);
}

// A bit rate is set while the device holds as many transfers as it can. It may keep them over the
// start, or drop them; either way the flush ends, and the frames that follow go out. So too when
// the start's reply is lost.
TEST_P(UsbGeneration, EndsTheFramesThatTheDeviceHeldOverAStartEitherWay) {
  struct Row {
    bool answered, keeps;
  };
  const Handle handle(net);
  const auto dropped = static_cast<std::uint32_t>(credit * (GetParam().model.usb2 ? 16 : 4));
  std::uint32_t first = 0;
  int rate = CanBaud250k;
  for (const Row& row : {Row{true, true}, Row{true, false}, Row{false, false}, Row{false, true}}) {
    SCOPED_TRACE(std::string(row.answered ? "answered, " : "unanswered, ") +
                 (row.keeps ? "keeps them" : "drops them"));
    device.With([&](State& state) {
      state.bus_blocked = true;
      state.keeps_at_start = row.keeps;
    });
    ExpectFilled(handle, NumberedFrames(400, first));
    if (row.answered) {
      rate = rate == CanBaud250k ? CanBaud125k : CanBaud250k;
      ASSERT_EQ(canSetBaudrate(handle, rate), CanOk);
    } else {
      StartWithoutReply();
    }
    device.UnblockBus();
    if (row.keeps) {
      EXPECT_EQ(canFlush(handle, 20'000), CanOk);
      EXPECT_TRUE(Sends(device, 0, NumberedFrames(400, first)));
      EXPECT_EQ(StatusOf(handle), 0);
    } else {
      ASSERT_EQ(canFlush(handle, 20'000), ErrAccessFailed);
      EXPECT_EQ(canFlush(handle, -1), CanOk);
      EXPECT_TRUE(Sends(device, 0, NumberedFrames(400 - dropped, first + dropped)));
      EXPECT_EQ(StatusOf(handle), CanStatusLinkError);
    }
    first += 400;
  }
  ExpectTraffic(handle, device, 0);
}

// The device starts its counters again, but its reply is lost.
TEST_P(UsbGeneration, KeepsItsCreditAfterAStartThatGotNoReply) {
  const Handle handle(net);
  handle.Write(NumberedFrames(100));
  ASSERT_EQ(canFlush(handle, -1), CanOk);
  StartWithoutReply();
  handle.Write(Numbered(100));
  ASSERT_EQ(canFlush(handle, -1), CanOk);

  device.Set(&State::bus_blocked, true);
  ExpectFilled(handle, NumberedFrames(399, 101));

  device.UnblockBus();
  EXPECT_EQ(canFlush(handle, -1), CanOk);
  EXPECT_TRUE(SameFrames(device.Get(&State::sent)[0], NumberedFrames(500)));
}

// The device restarted its counters without a reply, and its last counter was small. So every
// report fits both readings, until a start that is answered: the restart has one. A start that
// never leaves the host, in between, changes nothing.
TEST_P(UsbGeneration, RestartsADeviceWhoseReportsCannotSettleAStartWithoutReply) {
  ExpectRestartOverAStartWithoutReply(false);
}

TEST_P(UsbGeneration, AStartThatNeverLeftTheHostKeepsTheDoubtOfAnEarlierOne) {
  ExpectRestartOverAStartWithoutReply(true);
}

void UsbGeneration::ExpectRestartOverAStartWithoutReply(bool then_never_sent) {
  const Handle handle(net);
  handle.Write(Numbered(0));
  ASSERT_EQ(canFlush(handle, -1), CanOk);
  StartWithoutReply();
  if (then_never_sent) StartNeverSent();
  const std::uint32_t frames = 2 * credit;
  WriteAtOnce(handle, NumberedFrames(frames, 1));

  // Whether the device still holds a frame is not known; as it would have lost it, the flush says
  // so.
  ASSERT_EQ(canFlush(handle, 20'000), ErrAccessFailed);
  EXPECT_TRUE(StatusOf(handle) & CanStatusDeviceLost);
  ASSERT_TRUE(BecomesReady(net));
  EXPECT_EQ(canFlush(handle, -1), CanOk);
  EXPECT_TRUE(Sends(device, 0, NumberedFrames(frames + 1)));
  ExpectTraffic(handle, device, 0);
}

// Frame 0 waits in the device while its bus takes nothing; the write of frame 1 fails and never
// arrives. Its loss does not cover frame 0, so a flush waits for it, and its loss at an outage is
// reported.
TEST_P(UsbGeneration, AFlushWaitsForAFrameInsideBesideAFailedWriteAndAnOutageReportsItsLoss) {
  for (const bool outage : {false, true}) {
    SCOPED_TRACE(outage ? "outage" : "the bus runs");
    const Handle handle(net);
    device.Set(&State::bus_blocked, true);
    handle.Write(Numbered(0));
    ASSERT_TRUE(Eventually([&] { return WaitingFrames(device) == 1; }));
    device.With([](State& state) { state.faults[Pipe::kOutput64] = {UsbStatus{0xE000000E}}; });
    handle.Write(Numbered(1));
    ASSERT_TRUE(handle.AwaitStatus(CanStatusLinkError));
    EXPECT_EQ(canFlush(handle, 300), ErrFlushTimeout) << "frame 0 is inside";
    EXPECT_EQ(canFlush(handle, 300), ErrFlushTimeout);
    if (outage) {
      bus.SetPlugged(device, false);
      EXPECT_TRUE(handle.AwaitStatus(CanStatusDeviceLost));
      device.UnblockBus();
      bus.SetPlugged(device, true);
      ASSERT_TRUE(BecomesReady(net));
      EXPECT_TRUE(device.Get(&State::sent)[0].empty());
    } else {
      device.UnblockBus();
      EXPECT_TRUE(Sends(device, 0, NumberedFrames(1)));
    }
    EXPECT_EQ(canFlush(handle, 20'000), ErrAccessFailed);
    EXPECT_EQ(canFlush(handle, -1), CanOk);
    ExpectTraffic(handle, device, 0);
  }
}

// The device may hold frames of the first net that it will never send: those of a write that failed
// and never arrived, or those that it dropped at a bit-rate change. Meanwhile the second net writes
// 8 frames every millisecond: the first net's flush ends on a quiet second of its own channel.
TEST_P(UsbGeneration, AFlushInDoubtEndsWhileTheOtherNetWritesOn) {
  const Handle first(net), second(net + 1, {.baud = CanBaud125k});
  for (const bool failed_write : {true, false}) {
    SCOPED_TRACE(failed_write ? "a failed write" : "a bit-rate change on a device that drops");
    first.Write(NumberedFrames(10));
    ASSERT_EQ(canFlush(first, -1), CanOk);
    EXPECT_TRUE(Sends(device, 0, NumberedFrames(10)));
    if (failed_write) {
      device.With([](State& state) { state.faults[Pipe::kOutput64] = {UsbStatus{0xE000000E}}; });
      first.Write(Numbered(10));
      ASSERT_TRUE(first.AwaitStatus(CanStatusLinkError));
    } else {
      device.With([](State& state) {
        state.bus_blocked = true;
        state.keeps_at_start = false;
      });
      first.Write(NumberedFrames(3, 10));
      ASSERT_TRUE(Eventually([&] { return WaitingFrames(device) == 3; }));
      ASSERT_EQ(canSetBaudrate(first, CanBaud250k), CanOk);
      device.UnblockBus();
    }

    std::atomic<bool> writing = true;
    std::thread writer([&] {
      for (std::uint32_t number = 0; writing; number += 8) {
        second.Write(NumberedFrames(8, number));
        SleepFor(1ms);
      }
    });
    // Sent after those, which the device may hold ahead of it.
    first.Write(Numbered(13));
    EXPECT_EQ(canFlush(first, 6'000), ErrAccessFailed);
    EXPECT_TRUE(writing);
    writing = false;
    writer.join();
    EXPECT_EQ(canFlush(second, 20'000), CanOk);
    EXPECT_TRUE(Sends(device, 0, FrameList{Numbered(13)}));
    second.Drain();
    device.Set(&State::sent, {});
  }
  ExpectTraffic(first, device, 0);
}

// Three frames are flushed, ten wait while the bus takes nothing. The device acts on a start and
// keeps them, but its reply comes late, and no report came between the start and the reply: what
// it reports next counts from 0.
TEST_P(UsbGeneration, ALateReplyToAStartBeforeAnyReportLeavesTheCountsRight) {
  const Handle handle(net);
  handle.Write(NumberedFrames(3));
  ASSERT_EQ(canFlush(handle, -1), CanOk);
  device.Set(&State::bus_blocked, true);
  handle.Write(NumberedFrames(10, 3));
  ASSERT_TRUE(Eventually([&] { return WaitingFrames(device) == 10; }));
  StartWithoutReply();
  device.Emit(Pipe::kInput16, Padded({128, 0xFF}));
  // Its reply comes after the late one.
  InstructionBlock version = {37};
  ASSERT_EQ(objects.at(DeviceOf(net))->ExecuteInstruction(version), CanOk);

  device.UnblockBus();
  EXPECT_EQ(canFlush(handle, 20'000), CanOk);
  EXPECT_TRUE(Sends(device, 0, NumberedFrames(13)));
  EXPECT_EQ(StatusOf(handle), 0);
}

TEST_P(UsbGeneration, ComesBackWithItsBitRatesAfterBeingPulledOutDuringTraffic) {
  const Handle first(net), second(net + 1, {.baud = CanBaud125k});
  device.Set(&State::bus_blocked, true);
  first.Write(NumberedFrames(400));
  device.Inject(1, NumberedFrames(400));
  ASSERT_TRUE(Eventually([&] { return !device.Get(&State::waiting_transfers).empty(); }));
  bus.SetPlugged(device, false);
  EXPECT_TRUE(first.AwaitStatus(CanStatusDeviceLost | CanStatusNotReady));
  EXPECT_TRUE(second.AwaitStatus(CanStatusDeviceLost));

  device.UnblockBus();
  bus.SetPlugged(device, true);
  ASSERT_TRUE(BecomesReady(net + 1));
  EXPECT_THAT(device.Get(&State::bit_rates), ElementsAre(500'000, 125'000, 0, 0));

  // What had not been fetched has waited for the bit rate. What the device held is gone, and the
  // next flush says so, once.
  EXPECT_EQ(canFlush(first, -1), ErrAccessFailed);
  EXPECT_EQ(canFlush(first, -1), CanOk);
  EXPECT_EQ(canFlush(second, -1), CanOk);
  const FrameList sent = device.Get(&State::sent)[0];
  EXPECT_GE(sent.size(), 400 - 16 * 16);
  EXPECT_TRUE(Sends(device, 0, NumberedFrames(sent.size(), 400 - sent.size())));
  second.Drain();
  ExpectTraffic(first, device, 0);
  ExpectTraffic(second, device, 1);
}

// The device is back, and has been sent the first net's bit rate again, but the start that
// follows the timing got no reply: the device may run at that rate, or not at all.
TEST_P(UsbGeneration, LeavesANetWithoutABitRateWhenTheDeviceMayNotHaveTakenItAgain) {
  const Handle first(net), second(net + 1, {.baud = CanBaud125k});
  // The start of the device itself is answered, the one after the first net's timing is not.
  device.Set(&State::answered, {{128, {true, false}}});
  bus.SetPlugged(device, false);
  EXPECT_TRUE(first.AwaitStatus(CanStatusDeviceLost));
  bus.SetPlugged(device, true);
  ASSERT_TRUE(BecomesReady(net + 1));

  CanStatusBlock status{};
  ASSERT_EQ(canStatus(first, &status), CanOk);
  EXPECT_EQ(status.baud, 0xFFFFFFFF);
  const CanMessage frame = Standard(1);
  std::uint32_t count = 1;
  EXPECT_EQ(canWrite(first, &frame, &count), ErrNetNotInitialised);
  device.With([](State& state) { state.bit_rates[0] = 0; });
  ASSERT_EQ(canSetBaudrate(first, CanBaud500k), CanOk);
  EXPECT_THAT(device.Get(&State::bit_rates), ElementsAre(500'000, 125'000, 0, 0));
  ExpectTraffic(first, device, 0);
  second.Drain();
  ExpectTraffic(second, device, 1);
}

// Unsynchronised, a time of the first generation is its milliseconds times 10, and one of the
// second its own 100 µs ticks.
TEST_P(UsbGeneration, DeliversFramesAndEchoesAtTheDevicesTimesWithItsMarkOfALoss) {
  const Handle handle(net, {.mode = CanModeEcho});
  device.SetTime(0xFFE0);
  device.With([](State& state) {
    state.overflows = 2;
    state.stamps.clear();
  });
  const FrameList in = NumberedFrames(6);
  FrameList received;
  for (const CanMessage& frame : in) {
    SleepFor(2ms);  // For the device's time to move on.
    device.Inject(0, {&frame, 1});
    if (&frame > &in[1]) received.push_back(handle.Read(1).at(0));
  }
  const auto stamps = device.Get(&State::stamps);
  ASSERT_EQ(stamps.size(), 4);
  EXPECT_GT(std::set(stamps.begin(), stamps.end()).size(), 1) << "the times must change";
  FrameList expected;
  for (std::size_t i = 0; i < stamps.size(); ++i) {
    expected.push_back(At(in[i + 2], stamps[i] * scale, i == 0 ? CanFlagLost : 0));
  }
  EXPECT_TRUE(SameTimedFrames(received, expected));

  device.Set(&State::stamps, {});
  FrameList out = NumberedFrames(3, 10);
  for (CanMessage& frame : out) frame.timestamp = 4711;
  handle.Write(out);
  const FrameList echoes = handle.Read(out.size());
  const auto echo_stamps = device.Get(&State::stamps);
  ASSERT_EQ(echo_stamps.size(), out.size());
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = At(Echo(out[i]), echo_stamps[i] * scale);
  EXPECT_TRUE(SameTimedFrames(echoes, out));
}

TEST_P(UsbGeneration, ExtendsTheDevicesTimeAcrossItsWrapWhenAsked) {
  const Handle handle(net);
  const auto stamp_at = [&](std::uint16_t time) { return ReceiveAt(handle, device, 0, time); };
  for (const std::uint16_t time : {0xFF00, 5}) {
    const auto [read, stamp] = stamp_at(time);
    EXPECT_EQ(read, stamp * scale);
  }

  InstructionBlock extend = {144, 1};
  ASSERT_EQ(canInstruction(handle, &extend), CanOk);
  const auto [before, first] = stamp_at(0xFF00);
  const auto [after, second] = stamp_at(5);
  // The extension adds a period of 65535 ticks, and not of 65536.
  EXPECT_EQ((after - before) % (65'535 * scale), (65'535 - first + second) * scale);
}

// The failed change may have started the device's timer again, or not; either way the extended time
// goes on from where it was, by the host's clock over the changes.
TEST_P(UsbGeneration, ExtendedTimesGoOnOverAFailedChange) {
  const Handle handle(net);
  InstructionBlock extend = {144, 1};
  ASSERT_EQ(canInstruction(handle, &extend), CanOk);
  const auto times_at = [&](std::uint16_t reading) {
    const auto [time, stamp] = ReceiveAt(handle, device, 0, reading);
    return std::pair(time, stamp * scale);
  };
  const auto [before_wrap, first] = times_at(0xFF00);
  EXPECT_EQ(before_wrap, first);
  const std::uint64_t host_start = GetHostTime();
  const auto [after_wrap, second] = times_at(5);
  EXPECT_EQ(after_wrap, 65'535 * scale + second);

  device.Set(&State::answered, {{128, {false}}});
  EXPECT_EQ(canSetBaudrate(handle, CanBaud250k), ErrAccessFailed);
  EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), CanOk);
  const auto [later, third] = times_at(20);
  EXPECT_GE(later, after_wrap + third);
  EXPECT_LE(later, after_wrap + third + (GetHostTime() - host_start));
}

using UsbTraffic = UsbTest;

TEST_F(UsbTraffic, FlushComparesItsDeadlineAcrossTheWrapOfTheTick) {
  StartWith(Dravus(), kDravusNet).Set(&State::bus_blocked, true);
  const Handle handle(kDravusNet);
  handle.Write(Numbered(0));
  // Of two deadlines just under half the tick's range away, one lies across the wrap.
  EXPECT_EQ(objects[7]->Flush(0, SystemMilliseconds() - 0x7F000000), ErrFlushTimeout);
  Result result = CanOk;
  std::thread flush([&] { result = objects.at(7)->Flush(0, SystemMilliseconds() + 0x7F000000); });
  objects.at(7)->ShutdownDevice();
  flush.join();
  EXPECT_NE(result, ErrFlushTimeout);
}

TEST_F(UsbTraffic, DecodesOddTransfers) {
  SimulatedDravus& device = StartWith(Dravus(), kDravusNet);
  const Handle handle(kDravusNet, {.mode = CanModeEcho});
  ByteList identity(64, 0x80);
  identity[0] = 0x40;
  identity[14] = 0;
  std::ranges::copy(std::string("SFV"), &identity[23]);
  const Handle other(kDravusNet + 1);

  device.Emit(Pipe::kInput64, identity);
  device.Emit(Pipe::kInput64, ByteList(64, 0xFF));
  // A length of 12 with a loss before it, then a record that is cut short.
  device.Emit(Pipe::kInput64,
              {0x10, 0, 0, 0, 1, 0x23, 1, 2, 3, 4, 5, 6, 7, 8, 12, 0, 0x21, 0, 1, 2});
  const FrameList frames = handle.Read(2);
  EXPECT_THAT(frames,
              ElementsAre(Standard(0x123, {1, 2, 3, 4, 5, 6, 7, 8}),
                          Echo(Extended(0x0102FFFF, {255, 255, 255, 255, 255, 255, 255, 255}))));
  EXPECT_EQ(frames.at(0).flags, CanFlagLost);
  EXPECT_TRUE(other.Drain().empty());

  device.Emit(Pipe::kInput64, identity);
  EXPECT_THAT(other.Read(1), ElementsAre(Standard(0x8080)));
}

TEST_F(UsbTraffic, TakesAnyTypeForExtendedButTheMarksOfAReceivedFrame) {
  SimulatedDravus& device = StartWith(Dravus(), kDravusNet);
  const Handle handle(kDravusNet);
  handle.Write({{{.id = 1, .type = 2}, {.id = 2, .type = CanTypeEcho | CanTypeUnsynchronised}}});
  EXPECT_TRUE(Sends(device, 0, {{Extended(1), Standard(2)}}));
}

TEST_F(UsbTraffic, AnOldDeviceLeavesTheEchoToTheHostWithTheTimeThatWasWritten) {
  SimulatedDravus& device = StartWith(OldDravus(), kDravusNet);
  const Handle handle(kDravusNet, {.mode = CanModeEcho});
  FrameList out = NumberedFrames(3);
  for (CanMessage& frame : out) frame.timestamp = 4711;
  handle.Write(out);
  for (CanMessage& frame : out) frame = At(Echo(frame), 4711);
  EXPECT_TRUE(SameTimedFrames(handle.Read(out.size()), out));
  EXPECT_THAT(device.Get(&State::stamps), IsEmpty());
}

TEST_F(UsbTraffic, SynchronisesTimestampsWithTheHostWhenSetTo) {
  SetSetting("SynchronizeTimestamp", 1);
  SimulatedDravus& device = StartWith(OldDravus(), kDravusNet);
  const Handle handle(kDravusNet, {.mode = CanModeEcho});
  device.SetTime(0xF000);
  const std::uint64_t before = ProcessTime();
  device.Inject(0, NumberedFrames(1));
  handle.Write(Numbered(1));
  for (const CanMessage& frame : handle.Read(2)) {
    EXPECT_GE(frame.timestamp, before);
    EXPECT_LE(frame.timestamp, ProcessTime());
  }
}

TEST_F(UsbTraffic, ReportsALostPacketFromTheSecondWindowOn) {
  SimulatedDravus& device = StartWith(Dravus(), kDravusNet);
  const Handle first(kDravusNet), second(kDravusNet + 1);
  const auto window = [&](bool with_gap) {
    device.Inject(0, NumberedFrames(4 * 7));
    if (with_gap) device.SkipSequenceNumber();
    device.Inject(0, NumberedFrames(4 * 25));
    first.Read(4 * 32);
    return StatusOf(first) | StatusOf(second);
  };
  EXPECT_EQ(window(true), 0);
  EXPECT_EQ(window(false), 0);
  EXPECT_EQ(window(true), CanStatusLinkError);
}

TEST_F(UsbTraffic, EchoesOnTheHostWhenTheDeviceIsToldNotTo) {
  SimulatedDravus& device = StartWith(Dravus(), kDravusNet);
  const Handle handle(kDravusNet, {.mode = CanModeEcho});
  InstructionBlock options = {183, 1, 0, 1};
  ASSERT_EQ(canInstruction(handle, &options), CanOk);
  for (const bool replugged : {false, true}) {
    if (replugged) {
      bus.SetPlugged(device, false);
      ASSERT_TRUE(handle.AwaitStatus(CanStatusNotReady));
      bus.SetPlugged(device, true);
      ASSERT_TRUE(BecomesReady(kDravusNet));
    }
    handle.Write(Numbered(1));
    ASSERT_TRUE(Sends(device, 0, {{Numbered(1)}}));
    device.Inject(0, {{Numbered(2)}});
    EXPECT_THAT(handle.Read(2), ElementsAre(Echo(Numbered(1)), Numbered(2)));
  }
}

TEST_F(UsbTraffic, TurnsStatusBitsIntoTheFlagsOfTheirNets) {
  SimulatedDravus& device = StartWith(Dravus(), kDravusNet);
  const Handle first(kDravusNet), second(kDravusNet + 1);
  struct Case {
    std::uint8_t bits0, bits1;
    std::uint32_t flags0, flags1;
  };
  for (const Case& row :
       {Case{0x04, 0x02, 0x04, 0x10}, {0, 0x80, 0, 0x02}, {0x40, 0, 0x20, 0x20}, {0, 0x40, 0, 0}}) {
    device.Emit(Pipe::kInput16, Padded({0xA0, row.bits0, row.bits1}));
    ASSERT_EQ(canBlinkLED(first, 0, 0, 0), CanOk) << "its reply follows the report";
    EXPECT_EQ(StatusOf(first), row.flags0);
    EXPECT_EQ(StatusOf(second), row.flags1);
  }
  for (const std::uint32_t expected : {0x44C20000, 0}) {
    InstructionBlock accumulated = {192};
    ASSERT_EQ(canInstruction(first, &accumulated), CanOk);
    EXPECT_EQ(accumulated[0], expected);
  }
}

struct FaultCase {
  std::string name;
  Pipe pipe;
  std::uint32_t status;
  std::size_t times;
  int pipe_resets;
  std::uint32_t flags;
};
void PrintTo(const FaultCase& row, std::ostream* out) { *out << row.name; }

class UsbFault : public UsbTest, public ::testing::WithParamInterface<FaultCase> {};

constexpr std::uint32_t kLost = CanStatusDeviceLost, kLink = CanStatusLinkError;

INSTANTIATE_TEST_SUITE_P(
    Usb, UsbFault,
    ::testing::Values(FaultCase{"WriteError", Pipe::kOutput64, 0xE0000013, 1, 1, 0},
                      FaultCase{"WriteAgain", Pipe::kOutput64, 0xE000101B, 1, 0, 0},
                      FaultCase{"WriteAgainIsNotCounted", Pipe::kOutput64, 0xE000101B, 14, 0,
                                kLink},
                      FaultCase{"FiveWriteFailures", Pipe::kOutput64, 0xE000000E, 5, 0, kLink},
                      FaultCase{"SixWriteTimeouts", Pipe::kOutput64, 0xE000100C, 6, 0, kLost},
                      FaultCase{"WriteGone", Pipe::kOutput64, 0xE000100A, 1, 0, kLost},
                      FaultCase{"CommandError", Pipe::kOutput16, 0xE0000001, 1, 1, 0},
                      FaultCase{"ReadTimeouts", Pipe::kInput64, 0xE000100C, 9, 0, 0},
                      FaultCase{"ReadAgain", Pipe::kInput64, 0xE000101B, 9, 0, 0},
                      FaultCase{"FiveReadErrors", Pipe::kInput64, 0xE000000D, 5, 5, 0},
                      FaultCase{"SixReadFailures", Pipe::kInput64, 0xE0001000, 6, 0, kLost},
                      FaultCase{"ReplyError", Pipe::kInput16, 0xE000000F, 1, 1, 0},
                      FaultCase{"ReplyGone", Pipe::kInput16, 0xE0007000, 1, 0, kLost}),
    ::testing::PrintToStringParamName());

TEST_P(UsbFault, HasItsEffectAndTrafficGoesOn) {
  const FaultCase& row = GetParam();
  SimulatedDravus& device = StartWith(Dravus(), kDravusNet);
  const Handle handle(kDravusNet);
  device.With([&](State& state) {
    state.pipe_resets = {};
    state.faults[row.pipe].assign(row.times, UsbStatus{row.status});
  });
  // Enough for the faulty transfers to follow each other without a keep-alive between them.
  const FrameList frames = NumberedFrames(40);
  // A device that is lost through an input pipe may be so already.
  if (row.flags != kLost || row.pipe == Pipe::kOutput64) handle.Write(frames);

  if (row.flags == kLost) {
    ASSERT_TRUE(Eventually([&] { return device.Get(&State::resets) > 1; }));
    ASSERT_TRUE(BecomesReady(kDravusNet));
  }
  ASSERT_TRUE(Eventually([&] {
    return canBlinkLED(handle, 0, 0, 0) == CanOk && device.Get(&State::faults)[row.pipe].empty();
  }));
  // A write that failed for good has lost frames, unless a keep-alive took the fault.
  const Result flushed = canFlush(handle, -1);
  if (row.flags == 0) {
    EXPECT_EQ(flushed, CanOk);
    EXPECT_TRUE(Sends(device, 0, frames));
  } else {
    EXPECT_THAT(flushed, ::testing::AnyOf(CanOk, ErrAccessFailed));
  }
  ASSERT_EQ(canFlush(handle, -1), CanOk);
  device.Set(&State::sent, {});
  ExpectTraffic(handle, device, 0);
  if (row.flags == kLost) {
    EXPECT_TRUE(StatusOf(handle) & kLost);
  } else {
    EXPECT_EQ(StatusOf(handle), row.flags);
    EXPECT_EQ(device.Get(&State::pipe_resets)[row.pipe], row.pipe_resets);
  }
}

TEST_F(UsbTraffic, KeepsAnIdleDeviceAwakeOnBothOutputPipes) {
  SimulatedDravus& device = StartWith(Viremo(), kViremoNet);
  const Handle handle(kViremoNet);
  const int fillers = device.Get(&State::fillers), keep_alives = device.Get(&State::keep_alives);
  EXPECT_TRUE(Eventually([&] {
    return device.Get(&State::fillers) > fillers + 1 &&
           device.Get(&State::keep_alives) > keep_alives + 1;
  }));
}

TEST_F(UsbTraffic, FourPortsShareTwoControllers) {
  SimulatedDravus& device = StartWith(FourPort(), kFourPortNet);
  Handle first(kFourPortNet + 3);
  device.Emit(Pipe::kInput64, Padded({0, 0, 0, 0, 0, 0x55}));  // From the unused controller.
  ExpectTraffic(first, device, 3);
  const Handle second(kFourPortNet + 2);
  const Handle third(kFourPortNet + 1, {.baud = std::nullopt});
  EXPECT_EQ(TryOpen(kFourPortNet), ErrNoFreePort);
  TakeCommands(device);
  EXPECT_EQ(canSetBaudrate(third, CanBaud250k), ErrNoFreePort);
  EXPECT_TRUE(TakeCommands(device).empty());

  ExpectTraffic(first, device, 3);
  EXPECT_EQ(canFlush(first, -1), CanOk);
  device.Emit(Pipe::kInput16, Padded({0xA0, 0, 0x04, 0, 0, 0, 5}));
  EXPECT_TRUE(first.AwaitStatus(CanStatusBusOff));
  EXPECT_EQ(StatusOf(second), 0);

  first.Close();
  ASSERT_EQ(canSetBaudrate(third, CanBaud250k), CanOk);
  EXPECT_THAT(device.Get(&State::bit_rates), ElementsAre(0, 500'000, 250'000, 0));
  ExpectTraffic(second, device, 1);
  ExpectTraffic(third, device, 2);

  device.Emit(Pipe::kInput16, Padded({0xA0, 0x40, 0x40, 0, 5, 0, 5}));
  EXPECT_TRUE(second.AwaitStatus(CanStatusLinkError)) << "though the first channel is closed";
}

TEST_F(UsbTraffic, CarriesKLineMessages) {
  SimulatedDravus& device = StartWith(Morvi(), kMorviNet);
  Handle k_line(kMorviNet + 2, {.baud = 0x200028A0});
  const ByteList open = Padded({184, 0, 2, 0xA0, 0x28, 0, 0, 1});
  EXPECT_EQ(TakeCommands(device).back(), open);

  CanMessage message = Extended(0x01020304, {1, 2, 3, 4, 5, 6, 7, 8});
  message.rtr = 0x82;
  for (const std::uint8_t length : {5, 12}) {
    message.length = length;
    k_line.Write(message);
  }
  ASSERT_EQ(canFlush(k_line, -1), CanOk);
  EXPECT_THAT(device.Get(&State::k_line_records),
              ElementsAre(Padded({0x0A, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 0, 0, 0, 5}),
                          Padded({0x0A, 0, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 8})));

  device.Emit(Pipe::kInput64, {0x19, 1, 1, 2, 3, 4, 1, 2, 3, 4, 5, 6, 7, 8, 15, 2});
  const CanMessage received = k_line.Read(1).at(0);
  EXPECT_EQ(std::tuple(received.id, received.rtr, received.flags, received.timestamp),
            std::tuple(0x01020304, 0x81, CanFlagLost, 2580));
  EXPECT_THAT(std::span(received.data, received.length), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));

  // Even a device that asks again and again gets its bit rate once for each instruction.
  device.Set(&State::scripted_replies, {{184, {184, 0xFF, 5}}});
  InstructionBlock instruction = {184, 7};
  EXPECT_EQ(canInstruction(k_line, &instruction), CanOk);
  device.Set(&State::scripted_replies, {});
  k_line.Close();
  EXPECT_THAT(TakeCommands(device),
              ElementsAre(Padded({184, 7}), open, Padded({184, 1, 2}), Padded({253, 0, 0, 0xFF})));
}

// The device asks for the K-line's bit rate again, and does not answer the opening that follows.
TEST_F(UsbTraffic, LeavesTheKLineWithoutABitRateWhenTheDeviceMayNotHaveTakenItAgain) {
  SimulatedDravus& device = StartWith(Morvi(), kMorviNet);
  const Handle k_line(kMorviNet + 2, {.baud = 0x200028A0});
  device.Set(&State::scripted_replies, {{184, {184, 0xFF, 5}}});
  device.Set(&State::answered, {{184, {true, false}}});
  InstructionBlock instruction = {184, 7};
  EXPECT_EQ(objects.at(DeviceOf(kMorviNet))->ExecuteInstruction(instruction), ErrGeneral);
  device.Set(&State::scripted_replies, {});

  CanStatusBlock status{};
  ASSERT_EQ(canStatus(k_line, &status), CanOk);
  EXPECT_EQ(status.baud, 0xFFFFFFFF);
  TakeCommands(device);
  EXPECT_EQ(canSetBaudrate(k_line, 0x200028A0), CanOk);
  EXPECT_THAT(TakeCommands(device), ElementsAre(Padded({184, 0, 2, 0xA0, 0x28, 0, 0, 1})));
}

// As on the CAN channels, the K-line's extended time goes on over an opening that got no reply.
TEST_F(UsbTraffic, ExtendedKLineTimesGoOnOverAFailedChange) {
  SimulatedDravus& device = StartWith(Morvi(), kMorviNet);
  const Handle k_line(kMorviNet + 2, {.baud = 0x200028A0});
  InstructionBlock extend = {144, 1};
  ASSERT_EQ(canInstruction(k_line, &extend), CanOk);
  const auto time_at = [&](std::uint16_t reading) {
    const auto high = static_cast<std::uint8_t>(reading >> 8);
    const auto low = static_cast<std::uint8_t>(reading);
    device.Emit(Pipe::kInput64, {0x08, high, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, low});
    return k_line.Read(1).at(0).timestamp;
  };
  EXPECT_EQ(time_at(0xFF00), 652'800u);
  const std::uint64_t host_start = GetHostTime();
  EXPECT_EQ(time_at(5), 655'400u);

  device.Set(&State::answered, {{184, {false}}});
  EXPECT_EQ(canSetBaudrate(k_line, 0x20002580), ErrGeneral);
  EXPECT_EQ(canSetBaudrate(k_line, 0x200028A0), CanOk);
  const std::uint32_t later = time_at(20);
  EXPECT_GE(later, 655'600u);
  EXPECT_LE(later, 655'600u + (GetHostTime() - host_start));
}

/// A net of the device, by its place after the device's first net, and the simulated device's port
/// for it.
struct Line {
  Net offset;
  std::size_t port;
  bool k_line = false;
  bool idle = false;  ///< Opened beside without a bit rate, which it is given as `opened`.
};

constexpr Line kCan0{0, 0}, kCan1{1, 1}, kKLine{2, 0, true}, kIdleCan1{1, 1, false, true};

/// The time of `runs` passes the wrap of its timer, whose period in it is `period`; then `opened`
/// is set up. Its time goes on, unless it has closed by then: `opened` then reads from 0.
struct TimesCase {
  std::string name;
  DravusModel model;
  Net net;
  Line runs;
  std::optional<Line> beside;  ///< Open all along.
  Line opened;
  bool closes;
  std::uint32_t period;
};
void PrintTo(const TimesCase& row, std::ostream* out) { *out << row.name; }

class UsbTimes : public UsbTest, public ::testing::WithParamInterface<TimesCase> {
 protected:
  static void Open(std::optional<Handle>& handle, Net net, const Line& line) {
    const HandleOptions options = line.idle     ? HandleOptions{.baud = std::nullopt}
                                  : line.k_line ? HandleOptions{.baud = 0x200028A0}
                                                : HandleOptions{};
    handle.emplace(net + line.offset, options);
  }

  /// The time that the net reads a frame with, which the device sent at `reading`; and the device's
  /// time in that frame, scaled as the net's time.
  std::pair<std::uint32_t, std::uint32_t> TimesAt(const Handle& handle, const Line& line,
                                                  std::uint16_t reading) {
    if (!line.k_line) {
      const auto [time, stamp] = ReceiveAt(handle, device, line.port, reading);
      return {time, stamp * (GetParam().model.usb2 ? 1 : 10)};
    }
    const auto high = static_cast<std::uint8_t>(reading >> 8);
    const auto low = static_cast<std::uint8_t>(reading);
    device.Emit(Pipe::kInput64, {0x08, high, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, low});
    return {handle.Read(1).at(0).timestamp, reading * 10u};
  }

  SimulatedDravus& device = StartWith(GetParam().model, GetParam().net);
};

INSTANTIATE_TEST_SUITE_P(
    Usb, UsbTimes,
    ::testing::Values(
        TimesCase{"FirstGeneration", Dravus(), kDravusNet, kCan0, {}, kCan1, false, 655'350},
        TimesCase{"SecondGeneration", Pellaro(), kPellaroNet, kCan0, {}, kCan1, false, 65'535},
        TimesCase{"FourPort", FourPort(), kFourPortNet, {3, 3}, {}, {1, 2}, false, 655'350},
        TimesCase{"KLineThenCan", Morvi(), kMorviNet, kKLine, {}, kCan0, false, 655'350},
        TimesCase{"CanThenKLine", Morvi(), kMorviNet, kCan0, {}, kKLine, false, 65'535},
        TimesCase{"AllClosedStopsTheDevice", Dravus(), kDravusNet, kCan0, {}, kCan1, true, 655'350},
        TimesCase{"AllClosedBesideAnIdleNet", Dravus(), kDravusNet, kCan0, kIdleCan1, kIdleCan1,
                  true, 655'350},
        TimesCase{"KLineClosedBesideCan", Morvi(), kMorviNet, kKLine, kCan0, kKLine, true, 655'350},
        TimesCase{"CanClosedBesideKLine", Morvi(), kMorviNet, kCan0, kKLine, kCan0, true, 65'535}),
    ::testing::PrintToStringParamName());

// The CAN channels share the device's timer, and the K-line has its own. Setting up a net may start
// either again; the time of a net that may run goes on over that, by the host's clock.
TEST_P(UsbTimes, StartAgainFromZeroOnlyWhenNoNetOfTheirTimerMayRun) {
  const TimesCase& row = GetParam();
  std::optional<Handle> beside, runs, opened;
  if (row.beside) Open(beside, row.net, *row.beside);
  Open(runs, row.net, row.runs);
  InstructionBlock extend = {144, 1};
  ASSERT_EQ(canInstruction(*runs, &extend), CanOk);
  const auto [before_wrap, first] = TimesAt(*runs, row.runs, 0xFF00);
  EXPECT_EQ(before_wrap, first);
  const std::uint64_t host_start = GetHostTime();
  const auto [after_wrap, second] = TimesAt(*runs, row.runs, 5);
  EXPECT_EQ(after_wrap, row.period + second);

  if (row.closes) runs.reset();
  if (row.opened.idle) {
    // Its handle has kept the device running.
    ASSERT_EQ(canSetBaudrate(*beside, CanBaud500k), CanOk);
  } else {
    Open(opened, row.net, row.opened);
  }
  if (row.closes) {
    const auto [time, stamp] = TimesAt(row.opened.idle ? *beside : *opened, row.opened, 20);
    EXPECT_EQ(time, stamp);
    return;
  }
  const auto [later, third] = TimesAt(*runs, row.runs, 20);
  EXPECT_GE(later, after_wrap + third);
  EXPECT_LE(later, after_wrap + third + (GetHostTime() - host_start));
}

TEST_F(UsbTraffic, SynchronisesKLineMessagesOnTheirOwnClock) {
  SetSetting("SynchronizeTimestamp", 1);
  SimulatedDravus& device = StartWith(Morvi(), kMorviNet);
  const Handle k_line(kMorviNet + 2, {.open_flags = CanOpenKeepSyncMark, .baud = 0x200028A0});
  // Unlike the CAN channels' clock, that of the K-line counts milliseconds.
  CanMessage message{};
  const auto received_in_step = [&] {
    const auto now = static_cast<std::uint16_t>(ProcessTime() / 10);
    device.Emit(Pipe::kInput64, {0x08, std::uint8_t(now >> 8), 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0,
                                 0, std::uint8_t(now)});
    message = k_line.Read(1).at(0);
    return (message.type & CanTypeUnsynchronised) == 0;
  };
  // The steps are long, so that the clock's resolution and the delays of a busy machine matter
  // little; a step that is out of line only makes it take longer.
  EXPECT_TRUE(WaitUntil(received_in_step, kPatience, 500ms));
  EXPECT_NEAR(message.timestamp, ProcessTime(), 2000);
}

}  // namespace
}  // namespace norvalib::test
