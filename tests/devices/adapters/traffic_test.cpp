#include "base/process_clock.hpp"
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

/// A device time in the library's terms, and the time of the record that it makes.
struct Stamp {
  std::uint64_t device;
  std::optional<std::uint32_t> record;  ///< Empty: the service's clock when the frame came.
};
constexpr std::nullopt_t kHostTime = std::nullopt;

struct Stamps {
  const char* name;
  Net net;
  std::vector<Stamp> received, echoes;
};
void PrintTo(const Stamps& row, std::ostream* out) { *out << row.name; }

class Timing : public AdapterTest, public ::testing::WithParamInterface<Stamps> {
 protected:
  /// Frames numbered from `first`, with the expected times, which are checked apart when they are
  /// the host's.
  static void Expect(const FrameList& frames, const std::vector<Stamp>& stamps, std::uint32_t first,
                     bool echoes, std::uint64_t before) {
    const std::uint64_t after = ProcessTime();
    ASSERT_EQ(frames.size(), stamps.size());
    FrameList expected;
    for (std::size_t i = 0; i < stamps.size(); ++i) {
      const CanMessage frame = Standard(first + static_cast<std::uint32_t>(i));
      const std::uint32_t time = stamps[i].record.value_or(frames[i].timestamp);
      expected.push_back(At(echoes ? Echo(frame) : frame, time));
      if (!stamps[i].record) {
        EXPECT_THAT(time, ::testing::AllOf(::testing::Ge(before), ::testing::Le(after)));
      }
    }
    EXPECT_TRUE(SameTimedFrames(frames, expected));
  }
};

TEST_P(Timing, StampsFramesAndEchoesWithTheTimesThatTheDeviceGives) {
  const Stamps& row = GetParam();
  Start({row.net});
  const Handle handle(row.net, kWithEchoes);
  constexpr std::uint32_t kFirstEcho = 0x100;
  std::vector<std::uint64_t> echo_times;
  for (const Stamp& stamp : row.echoes) echo_times.push_back(stamp.device);
  bus.StampEchoes(0, echo_times);

  std::uint64_t before = ProcessTime();
  for (std::uint32_t i = 0; i < row.received.size(); ++i) {
    bus.Inject(0, BusFrame{.id = 1 + i, .time = row.received[i].device});
  }
  Expect(handle.Read(row.received.size()), row.received, 1, false, before);

  before = ProcessTime();
  for (std::uint32_t i = 0; i < row.echoes.size(); ++i) handle.Write(Standard(kFirstEcho + i));
  Expect(handle.Read(row.echoes.size()), row.echoes, kFirstEcho, true, before);
}

// Vector counts ns, IXXAT as it likes, PEAK ms and µs, Kvaser ms and J2534 µs; the stand-ins of
// PEAK, J2534 and the plug take µs. RP1210 and the plug put every frame on the service's clock,
// which gives the host's time for the first ten frames at least.
const Stamps kStamps[] = {
    {"Vector",
     kVector,
     {{1'000'000'099'999, 10'000'000},
      {1'000'000'100'000, 10'000'001},
      {500'000'000'000'000, 705'032'704}},
     {{2'000'000'000, 20'000}, {2'000'099'999, 20'000}}},
    {"Ixxat", kIxxatUsb, {{4'711, 4'711}, {0xFFFF'FFFF, 0xFFFF'FFFF}}, {{4'800, 4'800}}},
    {"Peak", kPeak, {{12'349, 123}, {12'350, 124}, {12'999, 130}}, {{20'049, 200}, {20'050, 201}}},
    {"Kvaser", kKvaser, {{12, 120}, {429'496'730, 4}}, {{13, 130}, {14, 140}}},
    {"Ifak", kIfakUsb, {{5, kHostTime}}, {{6, kHostTime}}},
    {"Rp1210", kEdl, {{5, kHostTime}, {50'000, kHostTime}}, {{6, kHostTime}}},
    {"J2534",
     kJ2534,
     {{12'349, 123}, {12'350, 124}, {4'294'967'245, 42'949'672}},
     {{149, 1}, {150, 2}}},
    {"Plug", kPlug, {{5, kHostTime}, {1'000, kHostTime}}, {{6'000, kHostTime}}},
    {"CanView", kCanView, {{5, kHostTime}}, {{6, kHostTime}}},
};
INSTANTIATE_TEST_SUITE_P(Adapters, Timing, ::testing::ValuesIn(kStamps), kRowName);

/// A device clock that goes as the service's, in the library's terms.
struct Clock {
  const char* name;
  Net net;
  bool setting;            ///< SynchronizeTimestamp
  std::uint64_t per_unit;  ///< Device time in 100 µs.
};
void PrintTo(const Clock& row, std::ostream* out) { *out << row.name; }

class Synchronisation : public AdapterTest, public ::testing::WithParamInterface<Clock> {};

TEST_P(Synchronisation, FramesFollowTheDevicesClockOnceItKeepsStepWithTheServices) {
  const Clock& row = GetParam();
  SetSetting("SynchronizeTimestamp", row.setting);
  Start({row.net});
  const Handle handle(row.net, {.open_flags = CanOpenKeepSyncMark});
  std::uint64_t now = 0;
  CanMessage frame{};
  const auto arrives_synchronised = [&](std::uint64_t device_time) {
    bus.Inject(0, BusFrame{.time = device_time * row.per_unit});
    frame = handle.Read(1).at(0);
    return (frame.type & CanTypeUnsynchronised) == 0;
  };
  const auto in_step = [&] { return arrives_synchronised(now = ProcessTime()); };

  const std::uint64_t before = ProcessTime();
  EXPECT_FALSE(in_step());
  EXPECT_THAT(frame.timestamp,
              ::testing::AllOf(::testing::Ge(before), ::testing::Le(ProcessTime())));
  // Long steps, so that a busy machine matters little; a step out of line only takes longer.
  ASSERT_TRUE(WaitUntil(in_step, kPatience, 50ms));

  // A quarter of a second later by the device's clock alone. A drift that the service may have
  // estimated stretches it by 0.1 % for each of these two frames at the most.
  const std::uint32_t synchronised = frame.timestamp;
  EXPECT_TRUE(arrives_synchronised(now + 2'500));
  EXPECT_NEAR(frame.timestamp - synchronised, 2'500, 6);
}

const Clock kClocks[] = {
    {"Vector", kVector, true, 100'000}, {"Peak", kPeak, true, 100},  {"J2534", kJ2534, true, 100},
    {"Rp1210", kEdl, false, 5},         {"Plug", kPlug, false, 100},
};
INSTANTIATE_TEST_SUITE_P(Adapters, Synchronisation, ::testing::ValuesIn(kClocks), kRowName);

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
