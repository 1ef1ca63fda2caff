#pragma once

#include <functional>
#include <mutex>

#include "devices/usb/dravus_protocol.hpp"

namespace norvalib::usb {

/// Keeps the host from overrunning a device's transmit buffer: a transfer is in flight until the
/// device has reported that it has consumed its frames. Thread-safe.
///
/// Where the device's reports fit two readings, the book holds to the one that credits fewer
/// frames, so that nothing is taken for done too early, and keeps the other until a report rules
/// one of them out or the device starts again.
class TransmitCredits {
 public:
  static constexpr std::size_t kMaxInFlight = 16;

  /// CAN frames, by channel.
  using Counts = std::array<std::uint32_t, kChannelCount>;
  using ChannelMap = std::array<std::optional<UsbChannel>, kChannelCount>;
  using Channels = std::array<bool, kChannelCount>;

  explicit TransmitCredits(std::size_t in_flight_limit) : limit_(in_flight_limit) {}

  /// For a device whose counters start again, and that holds nothing.
  void Reset();
  void ForgetTransfers();

  bool HasRoom() const;

  /// For a transfer that is about to be written, after HasRoom.
  void Add(const Counts& frames);

  /// Takes back the frames of the last Add, whose write has failed. As a failed write may have
  /// reached the device all the same, the transfer keeps its place in flight until the device's
  /// counters pass it, and the transfers after it count its frames before them; but only those of
  /// the last failed write, since a device that fails writes in a row takes none of them, and
  /// their places would never be given back. Once the device has consumed more of a channel than
  /// was sent, the whole write counts as sent after all, on all its channels.
  void Withdraw(const Counts& frames);

  /// Before a start is queued, which has the device count from 0 again as it answers. Reports are
  /// kept until the start is answered, when they count on, or is given up. After a start without
  /// reply, until each counter has moved once, a counter may count from 0 or go on as before.
  void AwaitStart();

  /// With the start's reply, before any later report. What the device had not consumed stays
  /// owed, counted from 0, and held until the device consumes more than was sent after it, which
  /// shows that it kept it. Gives the channels of which the device may or may not still hold
  /// frames; those are taken for consumed. A reply that comes too late only ends the doubt that it
  /// leaves.
  Channels StartAnswered(const ChannelMap& map);

  /// When the start got no reply; `sent` is false when it never left the host, which leaves all as
  /// it was before. Otherwise what the device had not consumed by the reading in force is held, as
  /// over an answered start.
  void StartUnanswered(bool sent, const ChannelMap& map);

  /// Takes the device's counter of the USB channel, which carries `channel`. False when it has not
  /// moved.
  bool Report(UsbChannel usb_channel, std::uint16_t counter, std::optional<Channel> channel);

  std::uint32_t Sent(Channel channel) const;
  std::uint32_t Consumed(UsbChannel usb_channel) const;

  /// Whether the device has consumed all that the channel has sent on that USB channel.
  bool IsSettled(Channel channel, UsbChannel usb_channel) const;

  /// Whether any channel has by the other reading, which no report can rule out any longer, though
  /// not by the reading in force.
  bool IsInDoubt(const ChannelMap& map) const;

  /// Whether the device has consumed all that was sent but what it held at the last start that may
  /// have reached it, and only those frames, or those of the last failed write that it may have
  /// taken, keep places in flight or a flush waiting. No report will tell whether it still has
  /// them.
  bool AwaitsUnconfirmed(const ChannelMap& map) const;

  /// Takes those frames for gone, once all else has been consumed: the last failed write for one
  /// that never reached the device, and what the device held for dropped at the start. The places
  /// that they kept are given back. `mark_lost` is called, under the book's lock, for each channel
  /// whose held frames are given up, before they stop counting as sent.
  void GiveUpUnconfirmed(const ChannelMap& map, const std::function<void(Channel)>& mark_lost);

  /// Counts the reports that have moved a counter.
  std::uint32_t Reports() const;

  /// What the device class does after a quiet second.
  enum class AfterQuiet { kGoOn, kRestartDevice };

  /// Whether the book waits for a second in which no counter moves: the device may have consumed
  /// all it holds, or not, and no report will tell.
  bool AwaitsQuietSecond(const ChannelMap& map) const;

  /// After a second in which no counter has moved while the book awaited it. `mark_lost` is
  /// called, under the book's lock, for each channel whose frames are reported lost.
  AfterQuiet TakeQuietSecond(const ChannelMap& map, const std::function<void(Channel)>& mark_lost);

 private:
  struct InFlight {
    std::uint32_t mark;
    bool failed;  ///< Its write failed.
  };

  /// What the device has consumed on a USB channel, by the other reading.
  struct Alternative {
    std::uint32_t consumed;
    bool restarted;  ///< Whether it is the reading that the device has counted from 0 again.
  };

  struct PendingReport {
    std::uint16_t counter;
    std::optional<Channel> channel;
  };

  struct State {
    Counts sent{};
    /// Of the last failed write, until the device shows that it has taken them.
    Counts doubtful{};
    /// Of those sent, what the device held at the last start that may have reached it, until it
    /// shows that it has kept them.
    Counts held{};
    std::array<std::uint32_t, kUsbChannels> consumed{};
    std::array<std::uint16_t, kUsbChannels> last_counter{};

    bool awaiting_start = false;
    /// The last report of each USB channel while a start is awaited.
    std::array<std::optional<PendingReport>, kUsbChannels> pending{};
    /// The counters that may have started from 0 and have not moved since.
    std::array<bool, kUsbChannels> may_restart{};
    std::array<std::optional<Alternative>, kUsbChannels> alternatives{};
    std::uint32_t reports = 0;

    /// For each transfer, oldest first: the number of frames that had been sent with it.
    std::array<InFlight, kMaxInFlight> in_flight{};
    std::size_t in_flight_count = 0;
  };

  bool Take(UsbChannel usb_channel, std::uint16_t counter, std::optional<Channel> channel);
  void TakePending();
  void HoldOwed(const ChannelMap& map);
  bool HasConsumedAllButHeld(const ChannelMap& map) const;
  Channels Rebase(const ChannelMap& map);
  void TakeFirstCounter(UsbChannel usb_channel, std::uint16_t counter, Channel channel);
  void Bound(UsbChannel usb_channel, Channel channel);
  void RestoreFailedWrite();
  std::uint32_t Mark() const;
  void EndDoubt(UsbChannel usb_channel, bool restarted);
  void Prune();
  template <class Predicate>
  void RemoveInFlight(Predicate removed);

  const std::size_t limit_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace norvalib::usb
