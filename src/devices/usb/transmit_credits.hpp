#pragma once

#include <mutex>

#include "devices/usb/dravus_protocol.hpp"

namespace norvalib::usb {

/// Keeps the host from overrunning a device's transmit buffer: a transfer is in flight until the
/// device has reported that it has consumed its frames. Thread-safe.
class TransmitCredits {
 public:
  static constexpr std::size_t kMaxInFlight = 16;

  /// CAN frames, by channel.
  using Counts = std::array<std::uint32_t, kChannelCount>;

  explicit TransmitCredits(std::size_t in_flight_limit) : limit_(in_flight_limit) {}

  /// For a device whose counters start again.
  void Reset();
  void ForgetTransfers();

  bool HasRoom() const;

  /// For a transfer that is about to be written, after HasRoom.
  void Add(const Counts& frames);

  /// Takes back the last Add, whose transfer has not reached the device.
  void Withdraw(const Counts& frames);

  /// Takes the device's counter. False when it has not moved.
  bool Report(UsbChannel usb_channel, std::uint16_t counter);

  std::uint32_t Sent(Channel channel) const;
  std::uint32_t Consumed(UsbChannel usb_channel) const;

  /// Whether the device has consumed all that the channel has sent on that USB channel.
  bool IsSettled(Channel channel, UsbChannel usb_channel) const;

 private:
  struct State {
    Counts sent{};
    std::array<std::uint32_t, kUsbChannels> consumed{};
    std::array<std::uint16_t, kUsbChannels> last_counter{};

    /// For each transfer, oldest first: the number of frames that had been sent with it.
    std::array<std::uint32_t, kMaxInFlight> in_flight{};
    std::size_t in_flight_count = 0;
  };

  void Prune();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace norvalib::usb
