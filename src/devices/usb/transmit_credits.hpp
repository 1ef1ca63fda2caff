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

  /// Takes back the frames of the last Add, whose write has failed. As a failed write may have
  /// reached the device all the same, the transfer keeps its place in flight until the device's
  /// counters pass it; but only that of the last failed write, since a device that fails writes in
  /// a row takes none of them, and their places would never be given back.
  void Withdraw(const Counts& frames);

  /// Before a command that may have the device start its counters again. Until each counter has
  /// moved once, it may count from 0 or go on as before; it is taken as whichever fits what has
  /// been sent since. Reset ends this.
  void ExpectRestart();

  /// Takes the device's counter of the USB channel, which carries `channel`. False when it has not
  /// moved.
  bool Report(UsbChannel usb_channel, std::uint16_t counter, std::optional<Channel> channel);

  std::uint32_t Sent(Channel channel) const;
  std::uint32_t Consumed(UsbChannel usb_channel) const;

  /// Whether the device has consumed all that the channel has sent on that USB channel.
  bool IsSettled(Channel channel, UsbChannel usb_channel) const;

 private:
  struct InFlight {
    std::uint32_t mark;
    bool failed;  ///< Its write failed.
  };

  struct State {
    Counts sent{};
    std::array<std::uint32_t, kUsbChannels> consumed{};
    std::array<std::uint16_t, kUsbChannels> last_counter{};

    /// While a restart is expected: the counters that may start from 0, and what had been sent.
    std::array<bool, kUsbChannels> may_restart{};
    Counts sent_before_restart{};

    /// For each transfer, oldest first: the number of frames that had been sent with it.
    std::array<InFlight, kMaxInFlight> in_flight{};
    std::size_t in_flight_count = 0;
  };

  void Prune();
  template <class Predicate>
  void RemoveInFlight(Predicate removed);
  bool HasRestarted(UsbChannel usb_channel, std::uint16_t counter, Channel channel) const;
  std::uint32_t SentSinceRestart(Channel channel) const;

  const std::size_t limit_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace norvalib::usb
