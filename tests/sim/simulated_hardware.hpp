#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/hardware.hpp"

namespace norvalib::test {

/// A machine that has only what a test puts into it. Thread-safe.
class SimulatedHardware final : public Hardware {
 public:
  /// May give null, to refuse the open.
  using DriverFactory = std::function<std::unique_ptr<Driver>(Sharing)>;

  struct Port {
    std::function<std::uint8_t()> read;
    std::function<void(std::uint8_t)> write;
  };

  struct UsbPort {
    std::function<UsbStatus(std::unique_ptr<UsbDevice>&)> open;
    std::function<UsbStatus()> cycle;
  };

  void AddDriver(const std::string& path, DriverFactory open);

  /// Gives the address, of 32 bits, that the card's driver is to report.
  std::uint32_t AddWindow(std::shared_ptr<CardWindow> card);

  void AddPort(std::uint16_t number, Port port);
  void AddUsbPort(const std::string& path, UsbPort port);
  void SetConfigManagerDevices(std::vector<ConfiguredDevice> devices);
  void SetUsbHardwareIds(std::vector<std::string> ids);
  void SetInterfacePaths(const Guid& interface_class, std::vector<std::string> paths);

  /// Has FirstInterfacePath fail so for that class; Found lets it find the first path again.
  void SetInterfaceSearch(const Guid& interface_class, InterfaceSearch outcome);
  void SetLocalAddresses(std::vector<LocalAddress> loopback_only);
  void SetOsVersion(OsVersionInfo version);

  /// The pauses so far, each of which has returned at once.
  std::vector<Millis> Pauses();

  /// The texts that RestartUsbDevices has been given so far.
  std::vector<std::string> UsbRestarts();

  std::unique_ptr<Driver> OpenDriver(const std::string& path, Sharing sharing) override;
  std::unique_ptr<CardWindow> OpenWindow(std::uintptr_t address, std::size_t size) override;
  std::uint8_t ReadPort(std::uint16_t port) override;
  void WritePort(std::uint16_t port, std::uint8_t value) override;
  std::optional<std::vector<ConfiguredDevice>> ConfigManagerDevices() override;
  std::vector<std::string> UsbHardwareIds() override;
  std::vector<std::string> DeviceInterfacePaths(const Guid& interface_class) override;
  InterfaceSearch FirstInterfacePath(const Guid& interface_class, std::string& path) override;
  UsbStatus OpenUsbDevice(const std::string& path, std::unique_ptr<UsbDevice>& device) override;
  UsbStatus CycleUsbPort(const std::string& path) override;
  bool RestartUsbDevices(const std::string& part_of_id) override;
  std::vector<LocalAddress> LocalAddresses() override;
  OsVersionInfo OsVersion() override;
  void Pause(Millis duration) override;

 private:
  /// A copy of the entry, so that it can be called without the lock; empty when there is none.
  template <class Map>
  typename Map::mapped_type Find(const Map& map, const typename Map::key_type& key) {
    const std::lock_guard lock(mutex_);
    const auto entry = map.find(key);
    return entry == map.end() ? typename Map::mapped_type() : entry->second;
  }

  std::mutex mutex_;
  std::map<std::string, DriverFactory> drivers_;
  std::map<std::uintptr_t, std::shared_ptr<CardWindow>> windows_;
  std::map<std::uint16_t, Port> ports_;
  std::optional<std::vector<ConfiguredDevice>> configured_devices_;
  std::map<Guid, std::vector<std::string>> interface_paths_;
  std::map<Guid, InterfaceSearch> interface_searches_;
  std::map<std::string, UsbPort> usb_ports_;
  std::vector<std::string> usb_ids_;
  std::vector<std::string> usb_restarts_;
  std::vector<LocalAddress> local_addresses_;
  OsVersionInfo os_version_{.is_nt = true, .major = 10, .minor = 0};
  std::vector<Millis> pauses_;
};

}  // namespace norvalib::test
