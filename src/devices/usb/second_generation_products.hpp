#pragma once

#include "devices/usb/second_generation.hpp"

namespace norvalib::usb {

/// One CAN channel.
class cVIREMO final : public cDRAVUS_VMK_2 {
 public:
  cVIREMO(DeviceContext& context, DeviceId index, const DravusLimits& limits = {});

  std::uint32_t GetChannelCount() override { return 1; }

 private:
  Firmware SelectFirmwareFiles() const override;
  void SendPostStartCommands() override;
};

/// One or two CAN channels, by its variant.
class cPellaro final : public cDRAVUS_VMK_2 {
 public:
  cPellaro(DeviceContext& context, DeviceId index, const DravusLimits& limits = {});

 private:
  Firmware SelectFirmwareFiles() const override;
  void SendPostStartCommands() override;
  Millis GetFlashRestartDelay() const override { return 8s; }
};

/// Two CAN channels and a K-line.
class cMorviCommunicator final : public cDRAVUS_VMK_2 {
 public:
  cMorviCommunicator(DeviceContext& context, DeviceId index, const DravusLimits& limits = {});

  std::uint32_t GetChannelCount() override { return kChannelCount; }
  Result StopChannel(Channel channel) override;

 private:
  Firmware SelectFirmwareFiles() const override;
  Result SetChannel2Baudrate(std::int32_t baud) override;
  bool BuildChannel2TxRecord(const CanMessage& message, MutableRecord record) override;
  void HandleNonCanRecord(CanMessage message) override;
  void RestartClocks() override;
  bool HasCanTime(Channel channel) const override { return channel != kKLineChannel; }

  /// The K-line's time counts milliseconds, so it has a synchroniser of its own.
  CHandleTimerOverflow k_line_time_;
  CSyncTimestamp k_line_synchroniser_;
};

}  // namespace norvalib::usb
