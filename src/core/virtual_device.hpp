#pragma once

#include "core/hwc.hpp"

namespace norvalib {

/// A bus with two channels and no hardware. A frame written on one channel comes back as an echo,
/// and reaches the other when both were opened with CanModeConnect or the device is coupled.
class cCANVIRTUELL final : public cHWC {
 public:
  cCANVIRTUELL(DeviceContext& context, DeviceId index)
      : cHWC(context, index, DeviceType::Virtual) {}

  Result OpenDriver() override;
  Result ResetHardware() override;
  Result StartThreads() override;
  Result StopThreads() override;
  void ResetDeviceState() override;
  Result SetBaudrate(Channel, std::int32_t) override { return CanOk; }
  Result GetBitTiming(std::int32_t baud) override;
  std::uint32_t GetDeviceTime() override;
  bool ReadControllerStatus(std::span<SharedWord, CanCounterWords> status) override;

 private:
  static constexpr std::size_t kBatch = 256;

  bool StartChannel(Channel channel);
  void Transmit(std::span<CanMessage> frames, Channel channel);
  bool ChannelsConnected() const;

  std::atomic<bool> driver_open_{false};

  /// Held for one batch, so that both channels see all frames in the same order.
  std::mutex bus_;
  std::array<WorkerThread, 2> channel_threads_;
};

}  // namespace norvalib
