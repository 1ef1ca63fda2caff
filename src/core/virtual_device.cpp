#include "core/virtual_device.hpp"

#include "base/process_clock.hpp"
#include "core/bit_timing.hpp"

namespace norvalib {

Result cCANVIRTUELL::OpenDriver() {
  driver_open_ = true;
  StartConfigThread();
  SetNets(&NetData::NetAvailable, {1, 1, 0});
  return CanOk;
}

Result cCANVIRTUELL::ResetHardware() {
  if (!driver_open_) return ErrDeviceNotReady;
  Info().DeviceVersion[0] = 0;
  Info().DeviceVersion[1] = 0;
  return CanOk;
}

Result cCANVIRTUELL::StartThreads() {
  if (!driver_open_ || !StartChannel(0) || !StartChannel(1)) return ErrGeneral;
  SetNets(&NetData::NetOnline, {1, 1, 0});
  SetNets(&NetData::NetReady, {1, 1, 0});
  return CanOk;
}

Result cCANVIRTUELL::StopThreads() {
  SetNets(&NetData::NetReady, {0, 0, 0});
  return StopAll({&channel_threads_[0], &channel_threads_[1]}, kThreadStopLimit) ? CanOk
                                                                                 : ErrGeneral;
}

void cCANVIRTUELL::ResetDeviceState() { SetNets(&NetData::NetModeWord, {0, 0, 0}); }

Result cCANVIRTUELL::GetBitTiming(std::int32_t baud) {
  const auto index = static_cast<std::uint32_t>(baud);
  return index < kSja1000Timings.size() ? kSja1000Timings[index] : 0;
}

std::uint32_t cCANVIRTUELL::GetDeviceTime() { return static_cast<std::uint32_t>(ProcessTime()); }

bool cCANVIRTUELL::ReadControllerStatus(std::span<SharedWord, CanCounterWords> status) {
  constexpr std::array kStatusWords = {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13};
  status[0] = GetDeviceTime();
  for (const int word : kStatusWords) status[word] = 0;
  return true;
}

bool cCANVIRTUELL::StartChannel(Channel channel) {
  const auto send = [this, channel](std::span<CanMessage> frames, const TxTake& take) {
    if (!ClosedSince(take)) Transmit(frames, channel);
  };
  return StartTransmitPump(channel_threads_[channel],
                           {.channel = channel, .batch = kBatch, .send = send});
}

void cCANVIRTUELL::Transmit(std::span<CanMessage> frames, Channel channel) {
  const std::lock_guard lock(bus_);
  const std::uint32_t now = GetDeviceTime();
  std::array<CanMessage, kBatch> echo_buffer;
  const auto echoes = std::span(echo_buffer).first(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i].timestamp = now;
    frames[i].flags = 0;
    frames[i].type &= ~CanTypeEcho;
    echoes[i] = frames[i];
    echoes[i].type |= CanTypeEcho;
  }
  if (!ChannelsConnected()) return DistributeReceivedMessages(echoes, channel);

  // Counted first, so that whoever has read a frame finds it in the counters.
  const Channel other = 1 - channel;
  CountFrameStatistics(frames, other, Direction::Received);
  CountFrameStatistics(frames, channel, Direction::Transmitted);
  DistributeLoopback(echoes, channel, frames, other);
}

bool cCANVIRTUELL::ChannelsConnected() const {
  return (NetOf(0).NetModeWord & NetOf(1).NetModeWord & CanModeConnect) ||
         DeviceCoupling().mode != CanCouplingOff;
}

}  // namespace norvalib
