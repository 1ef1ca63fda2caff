/*
 * Sets up a machine on which chosen adapters are found, and restarts the service with just those.
 * The registry and USB entries have to be in place before the service makes its devices, so
 * `Start` runs `MakePresent` first. The other helpers compare what a handle reports with the calls
 * and frames that `bus` recorded.
 */
#include "devices/adapters/adapter_test.hpp"

#include "platform/process.hpp"

namespace norvalib::test {
namespace {

void AddBox(MachineTest& test) {
  const std::string devices = "SYSTEM\\CurrentControlSet\\Enum\\";
  // Both lists have a foreign entry ahead of the right one, so taking the first would lead to COM4
  // instead of COM5.
  ListInstances(test, "FTDIBUS", {"USB\\OTHER\\1", "USB\\BOX\\2"});
  test.MakeKey(devices + "USB\\BOX\\2").SetString("DeviceDesc", "@oem;HRT TREMOX USB box");
  ListInstances(test, "FTSER2K", {"FTDIBUS\\OTHER\\0", "FTDIBUS\\VID+KeTaWiLuPA\\0"});
  test.MakeKey(devices + "FTDIBUS\\OTHER\\0\\Device Parameters").SetString("PortName", "COM4");
  test.MakeKey(devices + "FTDIBUS\\VID+KeTaWiLuPA\\0\\Device Parameters")
      .SetString("PortName", "COM5");
}

}  // namespace

void ListInstances(MachineTest& test, const std::string& driver,
                   const std::vector<std::string>& instances) {
  const RegKey key = test.MakeKey("SYSTEM\\CurrentControlSet\\Services\\" + driver + "\\Enum");
  for (std::size_t i = 0; i < instances.size(); ++i) key.SetString(std::to_string(i), instances[i]);
}

void MakePresent(ServiceTest& test, DeviceId device) {
  test.hardware.SetUsbHardwareIds({"USB\\VID_0F3F&PID_F013&REV_1", "USB\\VID_0F3F&PID_F052"});
  switch (FirstNetOf(device)) {
    case kPeak:
      OpenVersionedKey(RegKey::Access::Write).SetString("InstallPath", FolderOf(ExecutablePath()));
      break;
    case kBrevium: ListInstances(test, "libusb0", {"x", "USB\\VID_0F6F&PID_091B\\00123456"}); break;
    case kDpa5: ListInstances(test, "NcBulk", {"USB\\VID_0525&PID_A495\\1"}); break;
    case kActia: ListInstances(test, "VComUSB2_x86", {"USB\\Vid_103a&Pid_f019\\65539"}); break;
    case kAtal: ListInstances(test, "HidUsb", {"USB\\VID_A600&PID_E200\\12345-678-9"}); break;
    case kPlug: RegKey::Create(kProductKey).SetDword("TCUSupport", 1); break;
    // Four devices share two registry values: 168 and 171 need the first, 174 and 177 the second.
    case kJ2534:
    case kJ2534 + 3: RegKey::Create(kProductKey).SetString("VCI_J2534_1", "first"); break;
    case kJ2534 + 6:
    case kJ2534 + 9: RegKey::Create(kProductKey).SetString("VCI_J2534_2", "second"); break;
    case kCanView: AddBox(test); break;
    default: break;
  }
}

void AdapterTest::Start(std::initializer_list<Net> nets) {
  std::set<DeviceId> devices;
  for (const Net net : nets) devices.insert(DeviceOf(net));
  for (const DeviceId device : devices) MakePresent(*this, device);
  StartOnly(devices);
}

void AdapterTest::StartAlone(Net net) { StartOnly({DeviceOf(net)}); }

void AdapterTest::StartOnly(const std::set<DeviceId>& devices) {
  // A test may start the service several times, so the one that runs has to end first.
  EndService();
  StartServiceWith([&](DeviceContext& context, DeviceId index) {
    auto device = devices.contains(index) ? MakeDevice(context, index) : nullptr;
    // The service takes ownership, so this pointer is good only until that service ends. Devices
    // that were not asked for are entered as null, and `DriverResult` must not be used on them.
    devices_[index] = device.get();
    return device;
  });
}

void AdapterTest::ExpectRefusals(std::initializer_list<Refusal> refusals) {
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.net);
    Start({refusal.net});
    EXPECT_EQ(TryOpen(refusal.net), refusal.open);
    EXPECT_EQ(Shared().Handles.HandleOwnerPid[0], 0u) << "the refused open holds its slot";
    EXPECT_EQ(DriverResult(refusal.net), refusal.driver);
    EXPECT_EQ(Shared().OfNet(refusal.net).NetProbeOnDemand, refusal.driver == CanOk);
    EXPECT_FALSE(Shared().OfNet(refusal.net).NetOnline);
    // The recorded calls are not cleared between rows, so a library left loaded by one adapter
    // also fails the rows after it.
    EXPECT_EQ(bus.Calls("load").size(), bus.Calls("unload").size());
  }
}

AdapterTest::Serial AdapterTest::SerialOf(const Handle& handle) {
  std::uint32_t high = 0, low = 0;
  const Result result = canGetHWSerialNumber(handle, &high, &low);
  return {result, high, low};
}

std::uint32_t AdapterTest::StatusBits(const Handle& handle) {
  CanStatusBlock status{};
  EXPECT_EQ(canStatus(handle, &status), CanOk);
  return status.handle_status;
}

bool AdapterTest::AwaitCalls(const std::string& start, std::size_t count) {
  return Eventually([&] { return bus.Calls(start).size() >= count; });
}

bool AdapterTest::AwaitSent(unsigned channel, std::size_t count) {
  return Eventually([&] { return bus.Sent(channel).size() >= count; });
}

// The handle must have no frames waiting, since `Read(1)` would return the oldest. Earlier sent
// frames do no harm, as only the last one is compared.
void AdapterTest::ExpectTraffic(const Handle& handle, unsigned channel) {
  const FrameList frames = {Extended(0x1234, {5, 6})};
  std::uint32_t count = 1;
  ASSERT_EQ(canConfirmedTransmit(handle, frames.data(), &count), CanOk);
  EXPECT_EQ(bus.Sent(channel).back(), frames[0]);
  bus.Inject(channel, frames);
  EXPECT_EQ(handle.Read(1), frames);
}

}  // namespace norvalib::test
