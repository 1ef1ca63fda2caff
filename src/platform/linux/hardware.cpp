/*
 * Stands for a machine without drivers, cards or USB devices: requests for them get null, an empty
 * list or a failure status at once. Only the network addresses, the system version and the pauses
 * come from the real system.
 */
#include "platform/hardware.hpp"

namespace norvalib {
namespace {

class LinuxHardware final : public Hardware {
 public:
  std::unique_ptr<Driver> OpenDriver(const std::string&, Sharing) override { return nullptr; }
  std::unique_ptr<CardWindow> OpenWindow(std::uintptr_t, std::size_t) override { return nullptr; }
  std::uint8_t ReadPort(std::uint16_t) override { return 0xFF; }
  void WritePort(std::uint16_t, std::uint8_t) override {}
  // This is an empty optional, not an empty list: there is no Config Manager to ask.
  std::optional<std::vector<ConfiguredDevice>> ConfigManagerDevices() override { return {}; }
  std::vector<std::string> UsbHardwareIds() override { return {}; }
  std::vector<std::string> DeviceInterfacePaths(const Guid&) override { return {}; }
  // Leaves the path untouched, as it is set only when Found.
  InterfaceSearch FirstInterfacePath(const Guid&, std::string&) override {
    return InterfaceSearch::NoDevice;
  }
  UsbStatus OpenUsbDevice(const std::string&, std::unique_ptr<UsbDevice>&) override {
    return UsbStatus::DeviceGone;
  }
  UsbStatus CycleUsbPort(const std::string&) override { return UsbStatus::DeviceGone; }
  bool RestartUsbDevices(const std::string&) override { return false; }
  std::vector<LocalAddress> LocalAddresses() override { return ListLocalAddresses(); }
  OsVersionInfo OsVersion() override { return QueryOsVersion(); }
  void Pause(Millis duration) override { SleepFor(duration); }
};

}  // namespace

Hardware& RealHardware() {
  // Made once, at the first call, even when threads race. It is never deleted, so destructors of
  // static objects can still use it.
  static auto* const hardware = new LinuxHardware;
  return *hardware;
}

}  // namespace norvalib
