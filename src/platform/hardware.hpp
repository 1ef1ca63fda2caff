#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/named_event.hpp"
#include "platform/socket.hpp"
#include "platform/system.hpp"
#include "platform/usb.hpp"

namespace norvalib {

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2, data3;
  std::array<std::uint8_t, 8> data4;

  auto operator<=>(const Guid&) const = default;
};

/// An open device of a kernel driver. Its end closes it. Thread-safe.
class Driver {
 public:
  virtual ~Driver() = default;

  /// Blocks until the driver has answered. Gives the number of bytes returned; empty on failure.
  virtual std::optional<std::size_t> Control(std::uint32_t code,
                                             std::span<const std::uint8_t> input,
                                             std::span<std::uint8_t> output) = 0;

  /// The word by which a control's input names an event for the driver to set.
  virtual std::uint32_t EventToken(const NamedEvent& event) = 0;
};

/// A card's memory. Each call is one access of that width at that byte offset, since ports and
/// semaphores have side effects. Outside the window a read gives all ones and a write does nothing.
class CardWindow {
 public:
  virtual ~CardWindow() = default;

  virtual std::uint16_t Read16(std::size_t offset) = 0;
  virtual std::uint32_t Read32(std::size_t offset) = 0;
  virtual void Write16(std::size_t offset, std::uint16_t value) = 0;
  virtual void Write32(std::size_t offset, std::uint32_t value) = 0;
};

/// A device that the Config Manager of Windows 9x has set up.
struct ConfiguredDevice {
  std::string hardware_key;
  std::vector<std::uint8_t> allocation;  ///< Its resources, as the registry holds them.
};

enum class Sharing { Exclusive, Shared };

/// How the look-up of the first device of an interface class ended.
enum class InterfaceSearch {
  Found,
  NoDevice,  ///< None is present, or the system gives no size for its record.
  NoRecord,  ///< The system has not filled the record that holds its path.
  NoMemory,
};

/// Everything that needs a device. Thread-safe.
class Hardware {
 public:
  virtual ~Hardware() = default;

  /// Opens a path such as "\\.\PC104CAN" for reading and writing. Null on failure.
  virtual std::unique_ptr<Driver> OpenDriver(const std::string& path, Sharing sharing) = 0;

  /// The memory that a driver has mapped into this process at `address`. Null for address 0.
  virtual std::unique_ptr<CardWindow> OpenWindow(std::uintptr_t address, std::size_t size) = 0;

  /// Only Windows 9x lets a program at the ports; elsewhere they read 0xFF and take nothing.
  virtual std::uint8_t ReadPort(std::uint16_t port) = 0;
  virtual void WritePort(std::uint16_t port, std::uint8_t value) = 0;

  /// Empty on a system that has no Config Manager, which is any but Windows 9x.
  virtual std::optional<std::vector<ConfiguredDevice>> ConfigManagerDevices() = 0;

  /// The first hardware id of each USB device that is present.
  virtual std::vector<std::string> UsbHardwareIds() = 0;

  /// The paths of the present devices of an interface class.
  virtual std::vector<std::string> DeviceInterfacePaths(const Guid& interface_class) = 0;

  /// The path of the first of them, and why there is none. `path` is set only when Found.
  virtual InterfaceSearch FirstInterfacePath(const Guid& interface_class, std::string& path) = 0;

  /// Opens one of the DeviceInterfacePaths. `device` is set only with UsbStatus::Ok.
  virtual UsbStatus OpenUsbDevice(const std::string& path, std::unique_ptr<UsbDevice>& device) = 0;

  /// Makes the device at that path, which must be closed, leave the bus and come back.
  virtual UsbStatus CycleUsbPort(const std::string& path) = 0;

  /// Disables and enables each device of the USB setup class whose instance id contains the text.
  /// False when there is none.
  virtual bool RestartUsbDevices(const std::string& part_of_id) = 0;

  /// The IPv4 networks on which a device may be looked for.
  virtual std::vector<LocalAddress> LocalAddresses() = 0;

  virtual OsVersionInfo OsVersion() = 0;

  /// A fixed pause that a device needs. It is no way to wait for a condition: simulated hardware
  /// returns at once.
  virtual void Pause(Millis duration) = 0;

  bool IsUsbDevicePresent(const std::string& part_of_id) {
    const auto matches = [&](const std::string& id) { return id.find(part_of_id) != id.npos; };
    return std::ranges::any_of(UsbHardwareIds(), matches);
  }
};

/// This machine's. On Linux it finds no driver, card or USB device. Never destroyed.
Hardware& RealHardware();

}  // namespace norvalib
