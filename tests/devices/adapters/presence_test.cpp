#include "devices/adapters/adapter_test.hpp"

namespace norvalib::test {
namespace {

using ::testing::ElementsAre;

constexpr OsVersionInfo kNt4{true, 4, 0}, kXp{true, 5, 1};

TEST_F(AdapterTest, TheDeviceListHasEveryNetThatIsPresent) {
  Start({kVector,  kPeak,        kIxxatCard, kIxxatUsb, kKvaser, kKvaser + 3, kIfakUsb,
         kIfakPci, kBrevium,     kEdl,       kDpa5,     144,     kActia,      kAtal,
         kEdlV3,   kEdlV3Fourth, 162,        kPlug,     kJ2534,  kCanView});
  std::uint32_t count = 0;
  ASSERT_EQ(canGetNumberOfConnectedDevices(&count), CanOk);
  std::vector<DeviceListEntry> entries(count);
  ASSERT_EQ(canGetDeviceList(entries.data()), CanOk);
  std::vector<Net> nets;
  for (const DeviceListEntry& entry : entries) nets.push_back(entry.net);
  EXPECT_THAT(
      nets, ElementsAre(48, 49, 57, 60, 63, 66, 67, 84, 87, 102, 103, 104, 126, 127, 128, 129, 130,
                        150, 151, 153, 154, 156, 157, 158, 159, 165, 168, 169, 180));
}

TEST_F(AdapterTest, AnAbsentDeviceIsRefusedByItsProbe) {
  bus.Answer("xlGetChannelMask", 1);
  bus.Answer("DLLCheckIfHardwareExist", 1);
  bus.Set("devices", 1);
  bus.Set("card type", 41);
  bus.Set("usb hardware", 0);
  MakePresent(*this, DeviceOf(kPeak));
  MakePresent(*this, DeviceOf(kPlug));
  hardware.SetUsbHardwareIds({"USB\\VID_0F3F&PID_F014"});
  ListInstances(*this, "NcBulk", {"USB\\VID_0525&PID_A496"});
  ListInstances(*this, "FTDIBUS", {"USB\\OTHER\\1"});
  const std::pair<Net, Result> rows[] = {
      {kVector, -65536},  {kPeak, -65536}, {kIxxatUsb, -65536}, {kKvaser, -17},
      {kKvaser + 3, -21}, {kIfakPci, -17}, {kBrevium, -17},     {kEdl, -17},
      {kDpa5, -17},       {kActia, -17},   {kAtal, -17},        {kEdlV3, -17},
      {162, -106},        {kJ2534, -26},   {kPlug, -65536},     {kCanView, -17}};
  for (const auto& [net, result] : rows) {
    StartAlone(net);
    EXPECT_EQ(TryOpen(net), result) << "net " << net;
  }
}

TEST_F(AdapterTest, OldSystemsHaveNoDriverLists) {
  hardware.SetOsVersion(kNt4);
  Start({kBrevium, kDpa5, kActia, kAtal, kCanView});
  for (const Net net : {kBrevium, kDpa5, kActia, kAtal, kCanView}) {
    EXPECT_EQ(TryOpen(net), ErrGeneral) << "net " << net;
  }
}

TEST_F(AdapterTest, ThePlugNeedsItsSwitchAndANewSystem) {
  StartAlone(kPlug);
  EXPECT_EQ(DriverResult(kPlug), ErrNetNotAvailable);
  hardware.SetOsVersion(kXp);
  ExpectRefusals({{kPlug, ErrDriverNotLoadable, ErrNetNotAvailable}});
  EXPECT_THAT(bus.Calls(), ElementsAre());
}

TEST_F(AdapterTest, PeaksLibraryIsTakenOnlyFromTheInstallationFolder) {
  StartAlone(kPeak);
  EXPECT_EQ(DriverResult(kPeak), ErrDllFunctionMissing);
}

TEST_F(AdapterTest, EachVectorDeviceAsksForItsOwnHardware) {
  Start({48, 51, 54, 144, 147});
  for (const Net net : {49, 51, 54, 144, 147}) EXPECT_EQ(TryOpen(net), CanOk);
  EXPECT_THAT(bus.Calls("xlGetChannelMask"),
              ElementsAre("xlGetChannelMask(15, 0, 0)", "xlGetChannelMask(2, 0, 0)",
                          "xlGetChannelMask(21, 0, 0)", "xlGetChannelMask(1, 0, 0)",
                          "xlGetChannelMask(1, 1, 0)"));
}

TEST_F(AdapterTest, SerialNumbers) {
  const std::pair<Net, Serial> rows[] = {{kVector, {CanOk, 7000, 0}},
                                         {kPeak, {ErrGeneral, 0, 0}},
                                         {kIxxatCard, {CanOk, 0x44332211, 0x88776655}},
                                         {kIxxatUsb, {CanOk, 0x44332212, 0x88776655}},
                                         {kKvaser + 1, {CanOk, 0x11223344, 0x55667702}},
                                         {kIfakUsb, {ErrGeneral, 0, 0}},
                                         {kBrevium, {CanOk, 1, 0xE2400000}},
                                         {kEdl, {CanOk, 1, 0xE2400000}},
                                         {kDpa5, {CanOk, 0, 0}},
                                         {kActia, {CanOk, 1, 0x00030000}},
                                         {kAtal, {CanOk, 0xBC, 0x614E0000}},
                                         {kPlug, {CanOk, 0x1234, 0x56780000}},
                                         {kCanView, {CanOk, 0, 0}}};
  for (const auto& [net, serial] : rows) {
    Start({net});
    EXPECT_EQ(SerialOf(Handle(net, kNoBitRate)), serial) << "net " << net;
  }
  EXPECT_THAT(bus.Calls("RP1210_"),
              ElementsAre("RP1210_ClientConnect(217, CAN, 0)", "RP1210_ReadSerialNumber(40)",
                          "RP1210_ClientDisconnect(40)"));
}

TEST_F(AdapterTest, VectorChecksTheChannelIndexAndTheConfiguration) {
  Start({kVector});
  const Handle handle(kVector, kNoBitRate);
  const std::tuple<int, int, Result> rows[] = {
      {3, 2, CanOk}, {3, 3, ErrGeneral}, {3, -1, ErrGeneral}, {1000, 64, ErrGeneral}};
  for (const auto& [channels, index, result] : rows) {
    bus.Set("channels", channels);
    bus.Answer("xlGetChannelIndex(15, -1, -1)", index);
    EXPECT_EQ(SerialOf(handle), Serial(result, result == CanOk ? 7000 + index : 0, 0));
  }
  bus.ForgetAnswers();
  bus.Answer("xlGetDriverConfig", 255);
  EXPECT_EQ(SerialOf(handle), Serial(ErrGeneral, 0, 0));
}

TEST_F(AdapterTest, ActiaIsRememberedWhileItIsConnected) {
  Start({kActia});
  Handle handle(kActia);
  ListInstances(*this, "VComUSB2_x64", {"another"});
  EXPECT_EQ(TryOpen(kActia + 1), CanOk);
  EXPECT_EQ(SerialOf(handle), Serial(CanOk, 1, 0x00030000));
  handle.Close();
  EXPECT_EQ(TryOpen(kActia), ErrDeviceNotReady);
}

TEST_F(AdapterTest, TheCompositeAtalHasItsSerialNumberOnItsParent) {
  ListInstances(*this, "HidUsb", {"USB\\VID_A600&PID_E201&MI_00\\6&1"});
  StartAlone(kAtal);
  const Handle handle(kAtal, kNoBitRate);
  EXPECT_EQ(SerialOf(handle), Serial(ErrDeviceNotReady, 0, 0));
  ListInstances(*this, "usbccgp", {"usb\\vid_a600&pid_e201\\77"});
  EXPECT_EQ(SerialOf(handle), Serial(CanOk, 0, 77 << 16));
}

TEST_F(AdapterTest, BreviumOpensTwoNetsThatCarryNothing) {
  Start({kBrevium});
  EXPECT_EQ(TryOpen(kBrevium + 1), ErrNetNotAvailable);
  for (const Net net : {102, 104}) {
    EXPECT_EQ(canSetBaudrate(Handle(net, kNoBitRate), CanBaud500k), ErrAccessFailed);
  }
}

}  // namespace
}  // namespace norvalib::test
