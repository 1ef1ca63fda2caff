#pragma once

#include "devices/cards/plx_api.hpp"
#include "platform/hardware.hpp"

namespace norvalib::plx {

/// The PCI 9030 bridge of a second-generation Tervalon card. Its end closes the device, and with it
/// the mappings.
class Bridge {
 public:
  struct Region {
    std::uintptr_t address = 0;  ///< 0 for a region that is not mapped.
    std::size_t size = 0;
  };
  using BarTable = std::array<Region, 6>;

  Bridge() = default;
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;
  ~Bridge() { Close(); }

  /// Loads the library and looks for the card with that index, which it leaves closed.
  /// ErrDeviceNotReady when there is none; ErrNotApplicable when its EEPROM is another product's.
  Result DetectTervalonV2Card(std::uint32_t index);

  /// Opens the card that was detected, and maps its memory regions.
  BarTable MapBars();

  // These need the open card.
  bool RegisterCardNotification();
  void EnableInterrupts(std::uint8_t sources);

  /// Blocks until the card interrupts (true), the time is up or the library fails.
  bool AwaitNotification(Millis limit);

 private:
  bool Open();
  void Close();
  Result CheckEeprom();

  BoundLibrary<Api> library_;
  DeviceKey key_{};
  DeviceObject device_{};
  NotifyObject notification_{};
  bool is_open_ = false;
};

}  // namespace norvalib::plx
