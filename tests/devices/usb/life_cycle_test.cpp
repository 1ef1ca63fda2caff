#include "core/virtual_device.hpp"
#include "devices/usb/usb_test.hpp"

namespace norvalib::test {
namespace {

using UsbLife = UsbTest;

bool IsOnline(Net net) { return ServiceTest::Shared().OfNet(net).NetOnline != 0; }

DravusModel Ordered(std::uint8_t value) {
  return With(Dravus(), &DravusModel::ordering_value, value);
}
DravusModel ViremoNumber(const char* serial) {
  return With(Viremo(), &DravusModel::serial, serial);
}

TEST_F(UsbLife, OnlyAsManyObjectsOpenAsThereAreDevices) {
  bus.Add(With(Pellaro(), &DravusModel::driver, "WinUSB"));
  bus.Add(Dravus());
  StartService({7, 8, 25, 30, 31, 33, 35});
  const std::pair<Net, Result> cases[] = {{21, CanOk},
                                          {23, ErrNetNotAvailable},
                                          {24, ErrDeviceNotReady},
                                          {78, ErrNetNotAvailable},
                                          {90, CanOk},
                                          {93, ErrDeviceNotReady},
                                          {99, ErrNetNotAvailable},
                                          {105, ErrDeviceNotReady},
                                          {106, ErrNetNotAvailable}};
  for (const auto& [net, result] : cases) EXPECT_EQ(TryOpen(net), result) << net;
}

class UsbPair : public UsbTest, public ::testing::WithParamInterface<std::tuple<int, int, int>> {};
INSTANTIATE_TEST_SUITE_P(Usb, UsbPair,
                         ::testing::Values(std::tuple(5, 9, 1), std::tuple(9, 5, 0),
                                           std::tuple(4, 4, 1)));

TEST_P(UsbPair, TheFirstObjectGetsTheLargerOrderingValue) {
  const auto [value0, value1, first] = GetParam();
  const std::array devices = {&bus.Add(Ordered(value0)), &bus.Add(Ordered(value1))};
  StartUsb({21, 24});
  const Handle second_net(24), first_net(21);
  ExpectTraffic(first_net, *devices[first], 0);
  ExpectTraffic(second_net, *devices[1 - first], 0);
}

// A device that gives 0, as one that does not answer does, leaves both objects to choose the other.
class UsbHalfOrderedPair : public UsbTest,
                           public ::testing::WithParamInterface<std::tuple<int, int>> {};
INSTANTIATE_TEST_SUITE_P(Usb, UsbHalfOrderedPair,
                         ::testing::Values(std::tuple(0, 7), std::tuple(7, 0)));

TEST_P(UsbHalfOrderedPair, BothObjectsChooseTheDeviceWithAValueAndTheSecondIsRefused) {
  const auto [value0, value1] = GetParam();
  const std::array devices = {&bus.Add(Ordered(value0)), &bus.Add(Ordered(value1))};
  StartUsb({21, 24});
  const Handle first_net(21);
  EXPECT_EQ(TryOpen(24), ErrAccessFailed);
  ExpectTraffic(first_net, *devices[value0 == 0 ? 1 : 0], 0);
}

TEST_F(UsbLife, TwoDevicesWithoutOrderingValuesAreNotOpened) {
  bus.Add(Ordered(0));
  bus.Add(Ordered(0));
  StartUsb({21, 24});
  EXPECT_EQ(TryOpen(21), ErrAccessFailed);
  EXPECT_EQ(TryOpen(24), ErrAccessFailed);
}

TEST_F(UsbLife, AnObjectThatHasLostItsDeviceLeavesItsSiblingsAlone) {
  SimulatedDravus &first = bus.Add(Ordered(9)), &second = bus.Add(Ordered(5));
  StartUsb({21, 24});
  EXPECT_EQ(TryOpen(24), CanOk);
  const Handle first_net(21);
  EXPECT_TRUE(Eventually([] { return !IsOnline(24); })) << "it is closed to be asked for its value";
  const Handle second_net(24);
  const int resets = second.Get(&State::resets);

  bus.SetPlugged(first, false);
  ASSERT_TRUE(first_net.AwaitStatus(CanStatusNotReady));
  SleepFor(500ms);  // For a few attempts to reopen it.
  ExpectTraffic(second_net, second, 0);
  bus.SetPlugged(first, true);
  ASSERT_TRUE(BecomesReady(21));
  ExpectTraffic(first_net, first, 0);
  EXPECT_EQ(second.Get(&State::resets), resets);
}

TEST_F(UsbLife, AnObjectThatFailsToStartLetsGoOfTheDevice) {
  bus.Add(With(Ordered(5), &DravusModel::firmware, 'H'));
  StartUsb({21, 24});
  EXPECT_EQ(TryOpen(21), ErrFileOpen);
  SimulatedDravus& larger = bus.Add(Ordered(9));
  ASSERT_EQ(TryOpen(24), ErrFileOpen) << "the outdated device is now the second object's";
  ExpectTraffic(Handle(21), larger, 0);
}

TEST_F(UsbLife, SerialNumbersAreAssignedInOrderButNotWhileADeviceIsInUse) {
  bus.Add(Pellaro());
  SimulatedDravus &high = bus.Add(ViremoNumber(" 00A1x")), &low = bus.Add(ViremoNumber("20"));
  StartUsb({105, 108, 111});
  EXPECT_EQ(TryOpen(111), ErrDeviceNotReady);
  Handle second(108);
  SimulatedDravus& lowest = bus.Add(ViremoNumber("3"));
  Handle first(105);
  ExpectTraffic(first, low, 0);
  ExpectTraffic(second, high, 0);
  EXPECT_EQ(TryOpen(111), ErrAccessFailed);

  first.Close();
  second.Close();
  ExpectTraffic(Handle(111), high, 0);
  ExpectTraffic(Handle(105), lowest, 0);
}

TEST_F(UsbLife, ARefusedConfigurationIsTriedFiveTimes) {
  SimulatedDravus& device = StartWith(Viremo(), kViremoNet);
  device.Set(&State::configure_faults, std::deque(8, UsbStatus::ConfigurationRefused));
  EXPECT_EQ(TryOpen(kViremoNet), ErrAccessFailed);
  EXPECT_EQ(device.Get(&State::configure_faults).size(), 3);
  device.With([](State& state) { state.configure_faults.push_back(UsbStatus::NotResponding); });
  EXPECT_EQ(TryOpen(kViremoNet), CanOk);
  EXPECT_EQ(device.Get(&State::port_cycles), 1);
}

struct IdleCase {
  Specimen specimen;
  bool hard_reset_setting;
  std::uint8_t last_command;
  std::optional<Millis> reset_time;
};
void PrintTo(const IdleCase& row, std::ostream* out) { *out << row.specimen.name; }

class UsbIdle : public UsbTest, public ::testing::WithParamInterface<IdleCase> {};
INSTANTIATE_TEST_SUITE_P(
    Usb, UsbIdle,
    ::testing::Values(IdleCase{{"Soft", Dravus(), kDravusNet}, false, 0xFC, 5s},
                      IdleCase{{"HardBySetting", Dravus(), kDravusNet}, true, 0xFE, 7s},
                      IdleCase{{"HardForOldFirmware", OldDravus(), kDravusNet}, false, 0xFE, 7s},
                      IdleCase{{"NoneForUsb2", Morvi(), kMorviNet}, false, 253, std::nullopt}),
    ::testing::PrintToStringParamName());

TEST_P(UsbIdle, TheWatchdogClosesAnUnusedDeviceAndAnOpenStartsItAgain) {
  const IdleCase& row = GetParam();
  const Net net = row.specimen.net;
  SetSetting("MaxIdleTimeDRAVUS", 150);
  SetSetting("ResetDRAVUSHalvor", row.hard_reset_setting);
  SimulatedDravus& device = StartWith(row.specimen.model, net);
  for (int round = 1; round <= 2; ++round) {
    {
      const Handle handle(net);
      if (round == 1) SleepFor(400ms);  // A device in use is not idle, however quiet.
      ExpectTraffic(handle, device, 0);
    }
    ASSERT_TRUE(Eventually([&] { return !IsOnline(net); }));
    EXPECT_EQ(TakeCommands(device).back()[0], row.last_command);
    EXPECT_EQ(device.Get(&State::port_cycles), row.reset_time ? round : 0);
  }
  EXPECT_EQ(std::ranges::count(hardware.Pauses(), row.reset_time.value_or(5s)),
            row.reset_time ? 2 : 0);
}

TEST_F(UsbLife, ADeviceKeepsRunningBetweenHandlesAndIsResetAtServiceStop) {
  SimulatedDravus& device = StartWith(Dravus(), kDravusNet);
  EXPECT_EQ(TryOpen(kDravusNet), CanOk);
  EXPECT_EQ(TryOpen(kDravusNet), CanOk);
  EXPECT_EQ(device.Get(&State::resets), 1);
  EndService();
  EXPECT_EQ(TakeCommands(device).back(), Padded({0xFC}));
}

TEST_F(UsbLife, TheWatchdogGivesUpOnALostDeviceThatNobodyUses) {
  SimulatedDravus& device = StartWith(Pellaro(), kPellaroNet);
  EXPECT_EQ(TryOpen(kPellaroNet), CanOk);
  bus.SetPlugged(device, false);
  ASSERT_TRUE(Eventually([] { return !IsOnline(kPellaroNet); }));
  bus.SetPlugged(device, true);
  ExpectTraffic(Handle(kPellaroNet), device, 0);
}

TEST_F(UsbLife, Nets21And22FallBackToEachSubstituteInTurn) {
  constexpr DeviceId kJ2534 = 56;
  const std::pair<SimulatedDravus&, std::size_t> substitutes[] = {
      {bus.Add(With(Dravus(), &DravusModel::driver, "VmkUsb64")), 1},
      {bus.Add(DravusVh()), 1},
      {bus.Add(Pellaro()), 1},
      {bus.Add(FourPort()), 2}};
  const std::set<DeviceId> indexes = {7, 24, 30, 32};
  StartServiceWith([&](DeviceContext& context, DeviceId index) -> std::unique_ptr<cHWC> {
    if (index == kJ2534) return std::make_unique<cCANVIRTUELL>(context, index);
    return indexes.contains(index) ? MakeDevice(context, index) : nullptr;
  });
  for (const auto& [device, second_port] : substitutes) {
    {
      const Handle first(21), second(22);
      ExpectTraffic(first, device, 0);
      ExpectTraffic(second, device, second_port);
    }
    bus.SetPlugged(device, false);
  }
  const Handle handle(22);
  EXPECT_EQ(Shared().NetOfSlot(handle - HandleBase), FirstNetOf(kJ2534) + 1);
}

}  // namespace
}  // namespace norvalib::test
