// The device class, from the exports to the wire.

#include <numeric>
#include <thread>

#include "base/byte_order.hpp"
#include "core/tx_ring.hpp"
#include "devices/wlan/wlan_device.hpp"
#include "support/device_contract.hpp"
#include "wlan_support.hpp"

namespace norvalib::test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr Net kNet = 132;

class AerilynRig final : public DeviceRig {
 public:
  void Install(ServiceTest& test) override {
    for (const AerilynImage& image : AerilynImages())
      test.PutFirmware(image.file, image.IntelHex());
    test.SetSetting("wifiSupport", 1);
    test.hardware.SetLocalAddresses({device.network.Host()});
  }

  std::unique_ptr<cHWC> Make(DeviceContext& context, DeviceId index) override {
    return std::make_unique<CCanWlan>(context, index, limits, host_clock);
  }

  Net NetUnderTest() const override { return kNet; }
  void Inject(Frames frames) override { device.Inject(frames); }
  FrameList Sent() override { return device->bus; }
  std::optional<std::uint32_t> BitRate() override { return device->bit_rate; }
  bool CarriesRemoteFrames() const override { return false; }

  SimulatedAerilyn device;
  wlan::Limits limits = PatientLimits();
  HostClock host_clock = ProcessTime;
};

INSTANTIATE_TEST_SUITE_P(Wlan, DeviceContract, ::testing::Values(Row<AerilynRig>("Aerilyn")),
                         RowName);

class WlanDevice : public ServiceTest {
 protected:
  WlanDevice() {
    rig.Install(*this);
    rig.host_clock = [this] {
      const std::size_t next = host_readings++;
      return next < host_times.size() ? host_times[next] : ProcessTime();
    };
  }

  void Start() {
    StartServiceWith([&](DeviceContext& context, DeviceId index) {
      return index == DeviceOf(kNet) ? rig.Make(context, index) : nullptr;
    });
  }

  std::vector<ByteList> TakeCommands() { return std::exchange(device->commands, {}); }

  AerilynRig rig;
  SimulatedAerilyn& device = rig.device;

  /// What the host's clock reads, one after the other, as the device times its frames; then the
  /// process clock. Set before the start.
  std::vector<std::uint64_t> host_times;
  std::atomic<std::size_t> host_readings = 0;
};

ByteList Marker(std::string_view name, std::uint32_t time) {
  ByteList record = Text(name, 5);
  AppendBig<std::uint32_t>(record, time);
  return record + ByteList(8, 0xEE);
}

bool IsUnsynchronised(const CanMessage& frame) { return (frame.type & CanTypeUnsynchronised) != 0; }

TEST_F(WlanDevice, SendsNothingUntilItIsSwitchedOnAndProbed) {
  StartService({44, 45});
  RegKey::Create(kProductKey).SetDword("wifiSupport", 0);
  EXPECT_EQ(TryOpen(kNet), ErrGeneral);
  EXPECT_EQ(TryOpen(kNet + 1), ErrNetNotAvailable);
  EXPECT_EQ(TryOpen(kNet + 3), ErrNetNotAvailable);
  EXPECT_EQ(device->discoveries, 0);
  EXPECT_THAT(device->datagrams, IsEmpty());
}

TEST_F(WlanDevice, IsAbsentUnlessADeviceIsReady) {
  device->power_mode = 0;
  Start();
  EXPECT_EQ(TryOpen(kNet), ErrGeneral);

  device->power_mode = 1;
  std::uint32_t count = 0;
  EXPECT_EQ(canGetNumberOfConnectedDevices(&count), CanOk);
  EXPECT_EQ(count, 1);
}

TEST_F(WlanDevice, HasTheSerialNumberOfTheFirstDeviceThatIsReady) {
  rig.limits.next_announcement = 1s;
  rig.limits.power_mode = 1s;
  if (!LoopbackNetwork::kHasOneAddress) {
    device.AddDecoys({SimulatedAerilyn::Announcement("Aerilyn999999")});
  }
  Start();
  const Handle handle(kNet, {.baud = std::nullopt});
  std::uint32_t high = 0, low = 0;
  ASSERT_EQ(canGetHWSerialNumber(handle, &high, &low), CanOk);
  EXPECT_EQ(high, 0x36353433);
  EXPECT_EQ(low, 0x32310000);
}

TEST_F(WlanDevice, RefusesImagesWithAnotherChecksum) {
  PutFile(AerilynImages()[2].file, AerilynImages()[1].IntelHex());
  Start();
  EXPECT_EQ(TryOpen(kNet), ErrFirmwareUnsupported);
}

TEST_F(WlanDevice, StopsAndStartsForEachBitRateAndResetsAtTheLastClose) {
  Start();
  Handle handle(kNet, {.baud = std::nullopt});
  CanStatusBlock status{};
  ASSERT_EQ(canStatus(handle, &status), CanOk);
  EXPECT_EQ(status.firmware_info, 278);

  const std::pair<std::uint32_t, const char*> cases[] = {{0, "04 03C02A80 00"},
                                                         {8, "04 8FC13980 00"},
                                                         {0x40000003, "04 0FC03980 01"},
                                                         {0x80001234, "04 34120080 00"}};
  for (const auto& [baud, init] : cases) {
    EXPECT_EQ(canSetBaudrate(handle, static_cast<std::int32_t>(baud)), CanOk);
    EXPECT_THAT(TakeCommands(), ElementsAre(Hex("06"), Hex(init)));
  }
  ASSERT_EQ(canStatus(handle, &status), CanOk);
  EXPECT_EQ(status.firmware_info, 0x021A);
  EXPECT_EQ(canSetBaudrate(handle, 9), ErrGeneral);
  handle.Close();
  EXPECT_THAT(TakeCommands(), ElementsAre(Hex("07 01")));
}

// While the device says that its buffer is full, what is written waits in the client's queue. The
// net's last close stops the device, and none of it goes out when the net is opened again.
TEST_F(WlanDevice, SendsNothingOfAClosedNetInItsNextSession) {
  constexpr std::uint8_t kDeviceFull = 240;
  constexpr std::size_t kClientBacklog = 256;  // The client takes no more once it holds this many.
  Start();
  const FrameList written = NumberedFrames(500);
  {
    const Handle writer(kNet);
    device->fill_level = kDeviceFull;
    const std::uint32_t read = Shared().TxRingArea[kNet].read;
    writer.Write(written);
    const auto taken = [&] { return (Shared().TxRingArea[kNet].read - read) % kTxRingSize; };
    ASSERT_TRUE(Eventually([&] { return taken() > device->bus.size() + kClientBacklog; }));
  }
  device->fill_level = 0;

  const Handle next(kNet);
  const CanMessage mark = Extended(0x1ABCDEF, {0x55});
  next.Write(mark);
  FrameList sent;
  ASSERT_TRUE(Eventually([&] {
    sent = device->bus;
    return !sent.empty() && sent.back() == mark;
  }));
  const auto closed = std::span(sent).first(sent.size() - 1);
  EXPECT_LT(closed.size(), written.size() - kClientBacklog);
  EXPECT_TRUE(SameFrames(closed, std::span(written).first(closed.size())));
}

std::uint32_t BitRateOf(const Handle& handle) {
  CanStatusBlock status{};
  EXPECT_EQ(canStatus(handle, &status), CanOk);
  return status.baud;
}

TEST_F(WlanDevice, KeepsARunningNetWhenAskedForAValueWithoutATiming) {
  Start();
  {
    const Handle owner(kNet), guest(kNet, {.baud = std::nullopt});
    TakeCommands();
    EXPECT_EQ(canSetBaudrate(owner, 9), ErrGeneral);
    EXPECT_THAT(TakeCommands(), IsEmpty());
    EXPECT_EQ(device->bit_rate, 500'000u);

    EXPECT_EQ(BitRateOf(guest), std::uint32_t{CanBaud500k});
    EXPECT_EQ(canSetBaudrate(guest, CanBaud500k), CanOk);
    guest.Write(Standard(1));
    EXPECT_TRUE(Eventually([&] { return device->bus.size() == 1; }));
    EXPECT_EQ(canSetBaudrate(owner, CanBaud500k), CanOk);
    EXPECT_THAT(TakeCommands(), IsEmpty());
  }
  EXPECT_THAT(TakeCommands(), ElementsAre(Hex("07 01")));
}

// The device has been stopped for the change, and may stay so.
TEST_F(WlanDevice, LeavesTheNetWithoutARateWhenTheDeviceRefusesItsStart) {
  Start();
  const Handle owner(kNet), guest(kNet, {.baud = std::nullopt});
  device->answers[0x04] = Hex("05 01");
  EXPECT_EQ(canSetBaudrate(owner, CanBaud250k), ErrGeneral);
  device->answers.erase(0x04);
  EXPECT_EQ(BitRateOf(guest), 0xFFFFFFFF);
  EXPECT_EQ(canSetBaudrate(guest, CanBaud500k), ErrOwnerBaudMissing);
  const CanMessage frame = Standard(1);
  std::uint32_t count = 1;
  EXPECT_EQ(canWrite(guest, &frame, &count), ErrNetNotInitialised);

  TakeCommands();
  EXPECT_EQ(canSetBaudrate(owner, CanBaud500k), CanOk);
  EXPECT_THAT(TakeCommands(), ElementsAre(Hex("06"), Hex("04 07C03980 00")));
}

TEST_F(WlanDevice, PutsEachSettingOnTheWireAndReportsARefusal) {
  Start();
  const Handle handle(kNet, {.baud = std::nullopt});
  const st_wlanconf settings = {0x102,      "net", "secret", 0x04030201, 0x08070605,
                                0x0C0B0A09, 0xA1,  0x1B2,    0xC4C3C2C1, 0xD2D1};
  const st_wififilter filter = {.mode = 3, .padding = {9, 9, 9}, .filter = {'f', 'i'}};
  const std::pair<std::function<Result()>, ByteList> cases[] = {
      {[&] { return canSetBaudrateLogging(handle, 0x40000004); }, Hex("0C 1FC03980 01")},
      {[&] { return canSetWlanParameter(handle, settings); },
       Hex("10 02") + Text("net", 32) + Text("secret", 32) +
           Hex("01020304 05060708 090A0B0C A1 B2 C1C2C3C4 D1D2")},
      {[&] { return canSetLiveTraceFilter(handle, filter); }, Hex("14 03") + Text("fi", 16)},
      {[&] { return canSetLoggingConf(handle, filter); }, Hex("1A 03") + Text("fi", 16)},
      {[&] { return canStartLogging(handle, "0123456789AB"); },
       Hex("1C 00") + Text("0123456789", 10)},
      {[&] { return canStopLogging(handle); }, Hex("1E 00")},
      {[&] { return canReplayLogging(handle, "abc"); }, Hex("20 00") + Text("abc", 10)},
      {[&] { return canDeleteLogging(handle, "abc"); }, Hex("22 00") + Text("abc", 10)},
      {[&] { return canSetLoggingMarker(handle); }, Hex("24 00")},
  };
  for (const auto& [call, command] : cases) {
    SCOPED_TRACE(+command[0]);
    EXPECT_EQ(call(), CanOk);
    const std::uint8_t answer = command[0] + 1;
    for (const ByteList& refusal : {ByteList{answer, 1}, ByteList{answer}}) {
      device->answers[command[0]] = refusal;
      EXPECT_EQ(call(), ErrGeneral);
    }
    EXPECT_THAT(TakeCommands(), ElementsAre(command, command, command));
  }
  EXPECT_EQ(canReadEel(handle), ErrGeneral);
}

TEST_F(WlanDevice, ReadsEachSettingFromTheWire) {
  Start();
  const Handle handle(kNet, {.baud = std::nullopt});
  for (const auto& [answer, expected] :
       {std::pair{"0F 00 1FC03980 01", 0x40000004}, {"0F 00 78563412 01", 0x12345678}}) {
    device->answers[14] = Hex(answer);
    std::uint32_t baud = 0;
    EXPECT_EQ(canGetBaudrateLogging(handle, &baud), CanOk);
    EXPECT_EQ(baud, expected);
  }

  device->answers[18] =
      Hex("13 00") + Text("net", 32) + Hex("01020304 05060708 090A0B0C B2 02 A1 C1C2C3C4 D1D2");
  st_wlanconf got{.key = "stale"};
  ASSERT_EQ(canGetWlanParameter(handle, &got), CanOk);
  EXPECT_THAT(got, ::testing::FieldsAre(2, ::testing::StrEq("net"), ::testing::Each(0), 0x04030201,
                                        0x08070605, 0x0C0B0A09, 0xA1, 0xB2, 0xC4C3C2C1, 0xD2D1));

  device->answers[22] = Hex("17 00 05") + Text("0123456789abcdef", 16);
  st_wififilter filter{};
  ASSERT_EQ(canGetLiveTraceFilter(handle, &filter), CanOk);
  EXPECT_EQ(filter.mode, 5);
  EXPECT_THAT(filter.filter, ElementsAreArray(Text("0123456789abcdef", 16)));

  device->answers[24] = Hex("19 00") + ByteList(28) + Hex("08000000 1E000000") + ByteList(24 * 16) +
                        Text("0123456789XX", 12) + Hex("44332211");
  st_wifilogging logs{};
  ASSERT_EQ(canGetLoggingInformation(handle, &logs), CanOk);
  EXPECT_EQ(logs.values[7], 8);
  EXPECT_EQ(logs.entry_count, 25);
  EXPECT_STREQ(logs.entries[24].name, "0123456789");
  EXPECT_EQ(logs.entries[24].value, 0x11223344);
  EXPECT_THAT(TakeCommands(),
              ElementsAre(Hex("0E 00"), Hex("0E 00"), Hex("12 00"), Hex("16 00"), Hex("18 00")));

  device->answers[22] = Hex("17 00 05");
  EXPECT_EQ(canGetLiveTraceFilter(handle, &filter), ErrGeneral);
}

TEST_F(WlanDevice, ReachesTheEepromInPiecesAndByInstruction) {
  Start();
  const Handle handle(kNet);
  Shared().OfSlot(handle - HandleBase).EepromAccessLevel = 1;
  ByteList written(300), read(300);
  std::iota(written.begin(), written.end(), 1);
  ASSERT_EQ(canWriteEeprom(handle, 0x100, 300, written.data()), CanOk);
  TakeCommands();
  ASSERT_EQ(canReadEeprom(handle, 0x100, 300, read.data()), CanOk);
  EXPECT_EQ(read, written);
  EXPECT_THAT(TakeCommands(), ElementsAre(Hex("08 00010000 80000000"), Hex("08 80010000 80000000"),
                                          Hex("08 00020000 2C000000")));
  EXPECT_EQ(canReadEeprom(handle, 800, 300, read.data()), ErrGeneral);
  EXPECT_EQ(canReadEeprom(handle, 0, 0, read.data()), ErrGeneral);

  InstructionBlock block = {82, 0x01, 0x21, 2, 0x1AA, 0xBB};
  ASSERT_EQ(canInstruction(handle, block.data()), CanOk);
  EXPECT_EQ(TakeCommands().back(), Hex("0A 21010000 02000000 AABB"));
  block = {83, 0x01, 0x20, 4};
  ASSERT_EQ(canInstruction(handle, block.data()), CanOk);
  EXPECT_THAT(std::span(block).subspan(4, 5), ElementsAre(0x21, 0xAA, 0xBB, 0x24, 0));
  for (InstructionBlock refused : {InstructionBlock{83, 0, 0, 9}, {82, 0, 0, 9}, {84}}) {
    EXPECT_EQ(canInstruction(handle, refused.data()), ErrGeneral);
  }
}

TEST_F(WlanDevice, ReplaysALogWithItsMarkers) {
  host_times = {20000, 20150};
  Start();
  const Handle handle(kNet);
  device->answers[32] = Hex("21 00") + DeviceRecord(Extended(0x12345, {1}), 0x20, 0x00ABCDEF) +
                        Marker("MARKE", 0x00010203);
  ASSERT_EQ(canReplayLogging(handle, "drive"), CanOk);
  device.SendPayload(Hex("21 00") + Marker("RESET", 0x0A0B0C0D) +
                     DeviceRecord(Standard(2), 0, 0x00ABCE00));

  // Too few frames yet to follow the device's clock; the markers keep its time in µs.
  const FrameList log = handle.Read(4);
  EXPECT_TRUE(SameTimedFrames(
      log, FrameList{At(Extended(0x12345, {1}), 20000, CanFlagReplayed),
                     At({}, 0x00010203, CanFlagMarker), At({}, 0x0A0B0C0D, CanFlagResetMarker),
                     At(Standard(2), 20150, CanFlagReplayed)}));
}

// The device's timer counts µs from one second before it wraps, the host's clock 100 µs. Their
// steps agree ten times, and from then on the times follow the device, for replayed frames as
// well, however late or early the host takes them in; but they never go back.
TEST_F(WlanDevice, TimesFramesByTheHostUntilTenAgreeWithTheDeviceAndThenByTheDevice) {
  host_times = {30000, 31000, 32000, 33000, 34000, 35000, 36000, 37000,
                38000, 39000, 40000, 41000, 43500, 43600, 73600, 73601};
  Start();
  const Handle handle(kNet, {.open_flags = CanOpenKeepSyncMark});
  ByteList live = Hex("01 0000 00 00 0E");
  FrameList expected;
  // The first frame starts the estimate, the next ten agree, and the last three follow the device.
  const std::uint32_t kTimes[] = {30000, 31000, 32000, 33000, 34000, 35000, 36000,
                                  37000, 38000, 39000, 40000, 41000, 42000, 43000};
  for (std::uint8_t i = 0; i < std::size(kTimes); ++i) {
    const CanMessage frame = Standard(0x100 + i, {i});
    const bool lost = i == 12;
    live = live + DeviceRecord(frame, lost ? 0x20 : 0, 0xFFF0BDC0 + 100'000 * i);
    expected.push_back(At(frame, kTimes[i], lost ? CanFlagLost : 0));
  }
  device.SendPayload(live);
  const FrameList frames = handle.Read(expected.size());
  EXPECT_TRUE(SameTimedFrames(frames, expected));
  ASSERT_EQ(frames.size(), expected.size());
  EXPECT_TRUE(std::all_of(frames.begin(), frames.begin() + 11, IsUnsynchronised));
  EXPECT_TRUE(std::none_of(frames.begin() + 11, frames.end(), IsUnsynchronised));

  device.SendPayload(Hex("21 00") + DeviceRecord(Extended(0x1ABCDEF, {7}), 0x20, 350'000) +
                     Marker("MARKE", 355'000) + DeviceRecord(Standard(0x7FF), 0, 345'000));
  const FrameList log = handle.Read(3);
  EXPECT_TRUE(SameTimedFrames(
      log, FrameList{At(Extended(0x1ABCDEF, {7}), 43500, CanFlagReplayed),
                     At({}, 355'000, CanFlagMarker), At(Standard(0x7FF), 43500, CanFlagReplayed)}));
  EXPECT_TRUE(std::ranges::none_of(log, IsUnsynchronised));
}

TEST_F(WlanDevice, ReportsRemoteFramesLossAndAChangedDeviceStatus) {
  host_times = {12345};
  Start();
  const Handle handle(kNet);
  device.SendPayload(Hex("01 0400 00 00 01") +
                     DeviceRecord(Remote(Standard(0x456)), 0x20, 0x00C0FFEE));
  EXPECT_TRUE(
      SameTimedFrames(handle.Read(1), FrameList{At(Remote(Standard(0x456)), 12345, CanFlagLost)}));
  EXPECT_TRUE(handle.AwaitStatus(CanStatusOverrun));
}

TEST_F(WlanDevice, ReportsAFrameThatWasLostJustBeforeAnOutage) {
  rig.limits.announced_frame = wlan::Limits().announced_frame;
  host_times = {5555};
  Start();
  const Handle handle(kNet);
  device.LoseAndFallSilent(FrameList{Standard(1)});
  EXPECT_TRUE(handle.AwaitStatus(CanStatusLinkError));

  device->silent = false;
  device.Inject(FrameList{Standard(2)});
  EXPECT_TRUE(SameTimedFrames(handle.Read(1), FrameList{At(Standard(2), 5555, CanFlagLost)}));
}

TEST_F(WlanDevice, CutsAnOverlongFrameBeforeItReachesTheDevice) {
  Start();
  const Handle handle(kNet);
  CanMessage overlong = Standard(1, {1, 2, 3, 4, 5, 6, 7, 8});
  const FrameList cut = {overlong};
  overlong.length = 200;
  // Past the checks of canWrite, as any user of the machine can.
  ASSERT_EQ(TxWriter(Shared(), kNet, TxRule::Unchanged).Push(FrameList{overlong}, kPatience), 1);
  ASSERT_TRUE(Eventually([&] { return device->bus.size() == 1; }));
  EXPECT_TRUE(SameFrames(rig.Sent(), cut));
}

TEST_F(WlanDevice, IsNotReadyWhileTheLinkIsLost) {
  rig.limits.silence = 500ms;
  Start();
  const Handle handle(kNet);
  device->silent = true;
  EXPECT_TRUE(handle.AwaitStatus(CanStatusNotReady));
  const CanMessage frame = Standard(1);
  std::uint32_t count = 1;
  EXPECT_EQ(canWrite(handle, &frame, &count), ErrDeviceNotReady);

  device->silent = false;
  EXPECT_TRUE(Eventually([&] { return canWrite(handle, &frame, &(count = 1)) == CanOk; }));
  EXPECT_TRUE(Eventually([&] { return device->bus.size() == 1; }));
}

TEST_F(WlanDevice, ReconnectsAndRestartsADeviceThatLostItsRouting) {
  Start();
  const Handle handle(kNet, {.baud = CanBaud250k});
  device.Inject(NumberedFrames(25));
  EXPECT_EQ(handle.Read(25).size(), 25);
  TakeCommands();

  device->routed = false;
  EXPECT_TRUE(handle.AwaitStatus(CanStatusDeviceLost));
  handle.Write(Standard(1));
  EXPECT_TRUE(Eventually([&] { return device->bus.size() == 1; }));
  EXPECT_THAT(TakeCommands(), ElementsAre(Hex("04 0FC03980 00")));
  device.Inject(FrameList{Standard(2)});
  EXPECT_TRUE(SameFrames(handle.Read(1), FrameList{Standard(2)}));
}

TEST_F(WlanDevice, KeepsItsCallersWaitingDuringADownload) {
  Start();
  device->loader.flash.clear();
  device->on_request = [](const ByteList& request) {
    EXPECT_TRUE(request[0] != 0x36 || Shared().OfDevice(DeviceOf(kNet)).DeviceBusy);
  };
  const Handle handle(kNet);
  EXPECT_TRUE(device->loader.flash == CurrentFlash());
  EXPECT_EQ(Shared().OfDevice(DeviceOf(kNet)).DeviceBusy, 0);
}

TEST_F(WlanDevice, DeliversEveryFrameOnceAndInOrderThroughBadAir) {
  Start();
  const Handle handle(kNet);
  device->inbound = BadAir(10, 1);
  device->outbound = BadAir(10, 2);
  const FrameList out = NumberedFrames(5000), in = NumberedFrames(5000, 10'000);
  std::jthread bus([&] {
    for (std::size_t done = 0; done < in.size(); done += 100) {
      device.Inject(Frames(in).subspan(done, 100));
      if (!Eventually([&] { return device->bus.size() >= done; })) return;
    }
  });
  handle.Write(out);
  EXPECT_TRUE(SameFrames(handle.Read(in.size()), in));
  EXPECT_TRUE(Eventually([&] { return device->bus.size() >= out.size(); }));

  // An answer comes behind all that the device has sent before.
  EXPECT_EQ(canStopLogging(handle), CanOk);
  EXPECT_TRUE(SameFrames(rig.Sent(), out));
  EXPECT_THAT(handle.Drain(), IsEmpty());
}

}  // namespace
}  // namespace norvalib::test
