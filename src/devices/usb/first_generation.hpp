#pragma once

#include "devices/usb/dravus.hpp"

namespace norvalib::usb {

/// What the USB 1.1 products have in common. They have no serial number to be found by, so an
/// object claims the path of the device that it opens.
class FirstGeneration : public cDRAVUS {
 public:
  Result OpenDriver() override;

 protected:
  /// Only the objects up to `last_usable` ever open.
  FirstGeneration(DeviceContext& context, DeviceId index, const Product& product,
                  DeviceId last_usable, const DravusLimits& limits);

  Result OpenUsbDriver() override;
  Result ReopenUsbDriver() override;
  void CloseUsb() override;
  FlashResult FlashFirmwareFiles(const AreaFiles& files, bool forced) override;
  std::vector<std::string> DriverDeviceList() const override;
  Result SendBitTiming(Channel channel, const BitTiming& timing) override;

  /// ErrGeneral when another object holds that instance, or ErrAccessFailed.
  Result OpenUsbInstance(std::size_t instance);

 private:
  bool TryOpen(std::size_t instance);
  bool Claim(const std::string& path);
  std::uint8_t OrderingValueOf(std::size_t instance);
  Result OpenByOrderingValue();

  const DeviceId last_usable_;

  /// The paths that were present when this object last opened its device.
  std::vector<std::string> known_paths_;

  /// Under a mutex that all objects share. Empty while none is held.
  std::string claimed_path_;
};

class cDRAVUS_VMK final : public FirstGeneration {
 public:
  cDRAVUS_VMK(DeviceContext& context, DeviceId index, const DravusLimits& limits = {});

 private:
  Firmware SelectFirmwareFiles() const override;
  Result SendBitTiming(Channel channel, const BitTiming& timing) override;
};

/// The same product under another USB identity.
class cDRAVUS_VMK_VH final : public FirstGeneration {
 public:
  cDRAVUS_VMK_VH(DeviceContext& context, DeviceId index, const DravusLimits& limits = {});

 private:
  Firmware SelectFirmwareFiles() const override;
};

}  // namespace norvalib::usb
