/*
 * Plays the machine for code that expects drivers, ports, card windows and USB devices. The Add
 * and Set methods fill maps and lists under one mutex, and the Hardware overrides look the entries
 * up again. A driver, port or USB path that was not added answers as absent hardware does, with
 * null, all ones or DeviceGone. Callbacks are copied out by Find and run after the lock is
 * dropped, so they may call back into this object.
 */
#include "sim/simulated_hardware.hpp"

namespace norvalib::test {
namespace {

/// Keeps to the size that the caller has stated, as the real window does.
class BoundedWindow final : public CardWindow {
 public:
  BoundedWindow(std::shared_ptr<CardWindow> card, std::size_t size)
      : card_(std::move(card)), size_(size) {}

  // A read that does not fit gives all ones, and a write that does not fit is dropped, so the card
  // never sees either.
  std::uint16_t Read16(std::size_t at) override { return Fits(at, 2) ? card_->Read16(at) : 0xFFFF; }
  std::uint32_t Read32(std::size_t at) override { return Fits(at, 4) ? card_->Read32(at) : ~0u; }

  void Write16(std::size_t at, std::uint16_t value) override {
    if (Fits(at, 2)) card_->Write16(at, value);
  }
  void Write32(std::size_t at, std::uint32_t value) override {
    if (Fits(at, 4)) card_->Write32(at, value);
  }

 private:
  // The first test keeps the subtraction from wrapping, and subtracting avoids the overflow that
  // at + width could have. With a size of 8, two bytes at 6 fit, but two bytes at 7 do not.
  bool Fits(std::size_t at, std::size_t width) const { return at < size_ && size_ - at >= width; }

  // Shared with the map, so that the card and its contents outlive a closed window and several
  // windows can show the same card.
  const std::shared_ptr<CardWindow> card_;
  const std::size_t size_;
};

}  // namespace

void SimulatedHardware::AddDriver(const std::string& path, DriverFactory open) {
  const std::lock_guard lock(mutex_);
  drivers_[path] = std::move(open);
}

std::uint32_t SimulatedHardware::AddWindow(std::shared_ptr<CardWindow> card) {
  const std::lock_guard lock(mutex_);
  // The first card gets 0x01000000, the second 0x02000000. The count starts at 1 to keep clear of
  // address 0, and 32 bits leave room for 255 cards.
  const auto address = static_cast<std::uint32_t>(windows_.size() + 1) << 24;
  windows_[address] = std::move(card);
  return address;
}

void SimulatedHardware::AddPort(std::uint16_t number, Port port) {
  const std::lock_guard lock(mutex_);
  // Adding the same number again replaces both callbacks, even if the new port has only one of
  // them.
  ports_[number] = std::move(port);
}

void SimulatedHardware::AddUsbPort(const std::string& path, UsbPort port) {
  const std::lock_guard lock(mutex_);
  usb_ports_[path] = std::move(port);
}

void SimulatedHardware::SetConfigManagerDevices(std::vector<ConfiguredDevice> devices) {
  const std::lock_guard lock(mutex_);
  configured_devices_ = std::move(devices);
}

void SimulatedHardware::SetUsbHardwareIds(std::vector<std::string> ids) {
  const std::lock_guard lock(mutex_);
  usb_ids_ = std::move(ids);
}

void SimulatedHardware::SetInterfacePaths(const Guid& interface_class,
                                          std::vector<std::string> paths) {
  const std::lock_guard lock(mutex_);
  interface_paths_[interface_class] = std::move(paths);
}

void SimulatedHardware::SetInterfaceSearch(const Guid& interface_class, InterfaceSearch outcome) {
  const std::lock_guard lock(mutex_);
  interface_searches_[interface_class] = outcome;
}

void SimulatedHardware::SetLocalAddresses(std::vector<LocalAddress> loopback_only) {
  const std::lock_guard lock(mutex_);
  local_addresses_ = std::move(loopback_only);
}

void SimulatedHardware::SetOsVersion(OsVersionInfo version) {
  const std::lock_guard lock(mutex_);
  os_version_ = version;
}

std::vector<Millis> SimulatedHardware::Pauses() {
  const std::lock_guard lock(mutex_);
  return pauses_;
}

std::unique_ptr<Driver> SimulatedHardware::OpenDriver(const std::string& path, Sharing sharing) {
  const DriverFactory open = Find(drivers_, path);
  return open ? open(sharing) : nullptr;
}

std::unique_ptr<CardWindow> SimulatedHardware::OpenWindow(std::uintptr_t address,
                                                          std::size_t size) {
  // Only the exact address that AddWindow gave is found, not one inside a window. The size limits
  // later accesses and is not compared with the card.
  auto card = Find(windows_, address);
  return card ? std::make_unique<BoundedWindow>(std::move(card), size) : nullptr;
}

std::uint8_t SimulatedHardware::ReadPort(std::uint16_t port) {
  // Copied out of the temporary port, which is gone after this line. A port with only a write
  // callback reads as 0xFF, like one that does not exist.
  const auto read = Find(ports_, port).read;
  return read ? read() : 0xFF;
}

void SimulatedHardware::WritePort(std::uint16_t port, std::uint8_t value) {
  if (const auto write = Find(ports_, port).write) write(value);
}

std::optional<std::vector<ConfiguredDevice>> SimulatedHardware::ConfigManagerDevices() {
  const std::lock_guard lock(mutex_);
  // Stays without a value until SetConfigManagerDevices is called, which a caller can tell apart
  // from an empty list.
  return configured_devices_;
}

std::vector<std::string> SimulatedHardware::UsbHardwareIds() {
  const std::lock_guard lock(mutex_);
  return usb_ids_;
}

std::vector<std::string> SimulatedHardware::DeviceInterfacePaths(const Guid& interface_class) {
  return Find(interface_paths_, interface_class);
}

InterfaceSearch SimulatedHardware::FirstInterfacePath(const Guid& interface_class,
                                                      std::string& path) {
  // The scripted outcome comes first, so a failure wins even if paths are set. Found with an empty
  // list still ends as NoDevice, and path is written only on success.
  const InterfaceSearch outcome = Find(interface_searches_, interface_class);
  if (outcome != InterfaceSearch::Found) return outcome;
  const std::vector<std::string> paths = DeviceInterfacePaths(interface_class);
  if (paths.empty()) return InterfaceSearch::NoDevice;
  path = paths.front();
  return InterfaceSearch::Found;
}

UsbStatus SimulatedHardware::OpenUsbDevice(const std::string& path,
                                           std::unique_ptr<UsbDevice>& device) {
  const auto open = Find(usb_ports_, path).open;
  return open ? open(device) : UsbStatus::DeviceGone;
}

UsbStatus SimulatedHardware::CycleUsbPort(const std::string& path) {
  const auto cycle = Find(usb_ports_, path).cycle;
  return cycle ? cycle() : UsbStatus::DeviceGone;
}

bool SimulatedHardware::RestartUsbDevices(const std::string& part_of_id) {
  // Asked before the lock is taken: the mutex is not recursive, and UsbHardwareIds locks it for
  // itself. The request is recorded below even when no device matches.
  const bool present = IsUsbDevicePresent(part_of_id);
  const std::lock_guard lock(mutex_);
  usb_restarts_.push_back(part_of_id);
  return present;
}

std::vector<std::string> SimulatedHardware::UsbRestarts() {
  const std::lock_guard lock(mutex_);
  return usb_restarts_;
}

std::vector<LocalAddress> SimulatedHardware::LocalAddresses() {
  const std::lock_guard lock(mutex_);
  return local_addresses_;
}

OsVersionInfo SimulatedHardware::OsVersion() {
  const std::lock_guard lock(mutex_);
  return os_version_;
}

void SimulatedHardware::Pause(Millis duration) {
  const std::lock_guard lock(mutex_);
  pauses_.push_back(duration);
}

}  // namespace norvalib::test
