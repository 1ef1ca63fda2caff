#include "devices/adapters/adapter_test.hpp"

namespace norvalib::test {
namespace {

using ::testing::ElementsAre;

/// Something that a library reports, and what an application is to see of it.
struct Report {
  BusFrame given;
  std::optional<CanMessage> frame;  ///< Its timestamp is compared unless it is 0.
  std::uint32_t status = 0;
};

struct Reports {
  const char* name;
  Net net;
  std::vector<Report> reports;
};

class Reception : public AdapterTest, public ::testing::WithParamInterface<Reports> {};

TEST_P(Reception, TurnsReportsIntoFramesAndStatusBits) {
  Start({GetParam().net});
  const Handle handle(GetParam().net, {.mode = CanModeEcho, .open_flags = CanOpenErrorFrames});
  for (int row = 0; const Report& report : GetParam().reports) {
    SCOPED_TRACE(row++);
    constexpr std::uint32_t kEnd = 0x7EE;
    bus.Inject(0, report.given);
    bus.Inject(0, BusFrame{.id = kEnd});
    FrameList frames;
    ASSERT_TRUE(Eventually([&] {
      std::ranges::copy(handle.Drain(), std::back_inserter(frames));
      return !frames.empty() && frames.back().id == kEnd;
    }));
    EXPECT_EQ(StatusBits(handle), report.status);
    ASSERT_EQ(frames.size(), report.frame ? 2u : 1u);
    if (!report.frame) continue;
    EXPECT_EQ(frames[0], *report.frame);
    EXPECT_EQ(frames[0].flags, report.frame->flags);
    EXPECT_THAT(report.frame->timestamp, ::testing::AnyOf(0u, frames[0].timestamp));
  }
}

constexpr std::nullopt_t kDropped = std::nullopt;
const CanMessage kPlain{};
const CanMessage kError{.type = CanTypeError};
const CanMessage kAfterLoss{.flags = CanFlagLost};
const BusFrame kOverlong{.length = 15, .data = {1, 2, 3, 4, 5, 6, 7, 8}};
const Report kCutToEight{kOverlong, Standard(0, {1, 2, 3, 4, 5, 6, 7, 8})};

const Reports kReports[] = {
    {"Vector",
     kVector,
     {kCutToEight,
      {{.time = 500'000'099'999}, CanMessage{.timestamp = 5'000'000}},
      {{.flags = 0x80}, kDropped},
      {{.flags = 0x01}, kError},
      {{.flags = 0x02}, kPlain, CanStatusOverrun},
      {{.id = 0x01, .status = 4}, kDropped, CanStatusBusOff},
      {{.id = 0x0E, .status = 4}, kDropped},
      {{.id = 0x01, .status = 8}, kDropped}}},
    {"Ixxat",
     kIxxatUsb,
     {kCutToEight, {{.time = 4711}, CanMessage{.timestamp = 4711}}, {{.flags = 3}, kDropped}}},
    {"Peak",
     kPeak,
     {kCutToEight,
      {{.time = 12'349}, CanMessage{.timestamp = 123}},
      {{.time = 12'350}, CanMessage{.timestamp = 124}},
      {{.flags = 0x40}, kError},
      {{.status = 0x02}, kDropped, CanStatusOverrun},
      {{.status = 0x10}, kDropped, CanStatusBusOff},
      {{.data = {0, 0, 0, 0x02}, .flags = 0x80}, kDropped, CanStatusOverrun},
      {{.data = {0, 0, 0, 0x10}, .flags = 0x80}, kDropped, CanStatusBusOff},
      {{.data = {0, 0, 0, 0x12}, .flags = 0x80}, kDropped}}},
    {"Kvaser",
     kKvaser,
     {kCutToEight,
      {{.time = 12}, CanMessage{.timestamp = 120}},
      {{.flags = 0x80}, kDropped},
      {{.flags = 0x08}, kDropped},
      {{.flags = 0x20}, kError},
      {{.flags = 0x200}, kAfterLoss, CanStatusOverrun},
      {{.flags = 0x400}, kAfterLoss, CanStatusOverflow}}},
    {"Ifak", kIfakUsb, {kCutToEight}},
    {"Rp1210",
     kEdl,
     {{{.length = 9}, kDropped},
      {{.length = 9, .extended = true}, kDropped},
      {{.length = -1}, kDropped},
      {{.status = -140}, kDropped},
      {{.status = -139}, kDropped, CanStatusOverrun}}},
    {"J2534",
     kJ2534,
     {{{.length = 9}, kDropped},
      {{.length = -1}, kDropped},
      {{.time = 12'350}, CanMessage{.timestamp = 124}},
      {{.flags = 1}, kDropped},
      {{.status = 18}, kPlain, CanStatusOverflow},
      {{.flags = 1, .status = 18}, kDropped, CanStatusOverflow}}},
    {"Plug", kPlug, {kCutToEight, {{.remote = true}, Remote(kPlain)}, {{.flags = 1}, kDropped}}},
    {"CanView",
     kCanView,
     {kCutToEight,
      {{.flags = 1}, kPlain},
      {{.flags = 33}, Echo(kPlain)},
      {{.flags = 35}, Echo(Extended(0))},
      {{.flags = 4}, kDropped},
      {{.flags = 36}, kDropped},
      {{.flags = 0x80}, kDropped}}},
};
INSTANTIATE_TEST_SUITE_P(Adapters, Reception, ::testing::ValuesIn(kReports), kRowName);

TEST_F(AdapterTest, TheSettingPutsDeviceTimesOnTheServicesClock) {
  SetSetting("SynchronizeTimestamp", 1);
  for (const Net net : {kVector, kPeak, kJ2534, kEdl, kPlug}) {
    Start({net});
    const Handle handle(net, {.open_flags = CanOpenKeepSyncMark});
    bus.Inject(0, BusFrame{.time = 4'000'000'000});
    EXPECT_EQ(handle.Read(1).at(0).type, CanTypeUnsynchronised) << "net " << net;
  }
}

TEST_F(AdapterTest, AnOverlongFrameIsCutOrDroppedBeforeItReachesALibrary) {
  CanMessage overlong = Standard(1, {1, 2, 3, 4, 5, 6, 7, 8});
  const FrameList cut = {overlong, Standard(2)};
  overlong.length = 200;
  // Past the checks of canWrite, as any user of the machine can.
  const auto queue = [](Net net, const FrameList& frames) {
    ASSERT_EQ(TxWriter(Shared(), net, TxRule::Unchanged).Push(frames, kPatience), frames.size());
  };
  for (const Net net : {kVector, kPeak, kIxxatUsb, kKvaser, kIfakUsb, kJ2534, kCanView}) {
    Start({net});
    const std::size_t before = bus.Sent(0).size();
    const Handle handle(net);
    queue(net, {overlong, Standard(2)});
    ASSERT_TRUE(AwaitSent(0, before + 2));
    const FrameList sent = bus.Sent(0);
    EXPECT_TRUE(SameFrames(std::span(sent).subspan(before), cut)) << "net " << net;
  }
  for (const Net net : {kEdl, kPlug}) {
    Start({net});
    const std::size_t before = bus.Sent(0).size();
    const Handle handle(net);
    queue(net, {overlong, Remote(Standard(2))});
    ExpectTraffic(handle);
    EXPECT_EQ(bus.Sent(0).size(), before + 1) << "net " << net;
  }
}

TEST_F(AdapterTest, ARefusedFrameIsOfferedAgain) {
  for (const auto& [net, call] : {std::pair{kKvaser, "canWrite"}, {kEdl, "RP1210_SendMessage"}}) {
    Start({net});
    const Handle handle(net, kWithEchoes);
    bus.Answer(call, -13);
    handle.Write(FrameList{Standard(1), Standard(2)});
    ASSERT_TRUE(AwaitCalls(call, 3));
    bus.ForgetAnswers();
    EXPECT_THAT(handle.Read(2), ElementsAre(Echo(Standard(1)), Echo(Standard(2))));
  }
}

TEST_F(AdapterTest, IfakEchoesOnlyWhatItsLibraryAccepts) {
  Start({kIfakUsb});
  const Handle handle(kIfakUsb, kWithEchoes);
  bus.Answer("isCAN_TransmitMessageEx(4, 1)", 1);
  handle.Write(FrameList{Standard(1), Standard(2)});
  EXPECT_THAT(handle.Read(1), ElementsAre(Echo(Standard(2))));
}

TEST_F(AdapterTest, Rp1210ReportsBusOffWhileItsReadIsBlocked) {
  Start({kEdl});
  const Handle handle(kEdl);
  bus.Set("bus off", 1);
  EXPECT_TRUE(handle.AwaitStatus(CanStatusBusOff));
}

TEST_F(AdapterTest, MostFramesArePacedAndVectorsDelayHoldsForBothChannels) {
  const std::tuple<Net, int, int> rows[] = {
      {kVector, 300, 5}, {kPeak, 267, 0}, {kIxxatUsb, 267, 0}};
  for (const auto& [net, paced, delay] : rows) {
    Start({net});
    const Handle handle(net);
    if (delay != 0) {
      ASSERT_EQ(canSetTxDelay(Handle(net + 1), delay), CanOk);
    }
    const std::size_t pauses_before = hardware.Pauses().size();
    const std::size_t sent_before = bus.Sent(0).size();
    handle.Write(NumberedFrames(400));
    ASSERT_TRUE(AwaitSent(0, sent_before + 400));
    const auto all_pauses = hardware.Pauses();
    const auto pauses = std::span(all_pauses).subspan(pauses_before);
    EXPECT_NEAR(std::ranges::count(pauses, 1ms), paced, 20) << "net " << net;
    EXPECT_EQ(std::ranges::count(pauses, 5ms), delay != 0 ? 400 : 0);
  }
}

TEST_F(AdapterTest, IfakKeepsReceivingWhileASendIsStuck) {
  Start({kIfakUsb});
  const Handle handle(kIfakUsb);
  bus.Set("sends hang", 1);
  handle.Write(Standard(1));
  EXPECT_TRUE(AwaitCalls("isCAN_TransmitMessageEx"));

  // More than could arrive in time if each of them waited for the echo.
  const FrameList frames = NumberedFrames(4000);
  const Deadline patience(kPatience);
  bus.Inject(0, frames);
  EXPECT_TRUE(SameFrames(handle.Read(frames.size()), frames));
  EXPECT_GT(patience.Remaining(), 0ms);

  bus.Set("sends hang", 0);
  EXPECT_TRUE(AwaitSent(0, 1));
}

TEST_F(AdapterTest, CanViewSendsOnlyAWindowOfFramesAheadOfTheirEchoes) {
  bus.Set("silent", 1);
  Start({kCanView});
  const Handle handle(kCanView);
  const auto expect_stop_at = [&](std::size_t count) {
    ASSERT_TRUE(AwaitSent(0, count));
    SleepFor(50ms);
    EXPECT_EQ(bus.Sent(0).size(), count);
  };
  handle.Write(NumberedFrames(300));
  expect_stop_at(257);
  bus.Inject(0, BusFrame{});
  bus.Inject(0, BusFrame{.echo = true});
  expect_stop_at(258);
  ASSERT_EQ(canSetBaudrate(handle, CanBaud250k), CanOk);
  ASSERT_TRUE(AwaitSent(0, 300));
  EXPECT_TRUE(SameFrames(bus.Sent(0), NumberedFrames(300)));

  handle.Write(Remote(Standard(1)));
  ASSERT_TRUE(AwaitSent(0, 301));
  EXPECT_EQ(bus.Sent(0).back(), Remote(Standard(1)));
}

}  // namespace
}  // namespace norvalib::test
