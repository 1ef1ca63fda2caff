#pragma once

#include "devices/usb/first_generation.hpp"

namespace norvalib::usb {

/// Four ports that share two CAN controllers. An open binds a port to a channel; setting the
/// channel's bit rate has the device name the controller that it gives to that port.
class cDRAVUS_OBRA2x4 final : public FirstGeneration {
 public:
  cDRAVUS_OBRA2x4(DeviceContext& context, DeviceId index, const DravusLimits& limits = {});

  Result ResetHardware() override;
  Result StopChannel(Channel channel) override;

 private:
  static constexpr std::uint32_t kUnmapped = UINT32_MAX;

  Result OpenUsbDriver() override;
  Result ReopenUsbDriver() override { return OpenUsbDriver(); }
  Firmware SelectFirmwareFiles() const override;
  Result SendBitTiming(Channel channel, const BitTiming& timing) override;
  std::uint8_t GetChannelMapping(Channel channel) const override;
  std::optional<Channel> UsbToLogicalChannel(UsbChannel usb_channel) const override;
  std::optional<UsbChannel> LogicalToUsbChannel(Channel channel) const override;

  bool HasControllerFor(Channel channel) const override;

  /// The ports that the device may have given a controller since it was started: from a bit-rate
  /// change that may have reached it until the port is stopped. A start takes all of them away,
  /// and those that have their rates set again get theirs back.
  std::array<std::atomic<bool>, kChannelCount> holds_controller_{};
  std::array<std::atomic<UsbChannel>, kChannelCount> LogicalToUsb{kUnmapped, kUnmapped, kUnmapped};
  std::array<std::atomic<Channel>, kUsbChannels> UsbToLogical{kUnmapped, kUnmapped};
};

}  // namespace norvalib::usb
