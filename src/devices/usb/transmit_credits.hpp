#pragma once

#include <functional>
#include <mutex>

#include "devices/usb/dravus_protocol.hpp"

namespace norvalib::usb {

/// Keeps the host from overrunning a device's transmit buffer: a transfer is in flight until the
/// device has reported that it has consumed its frames. Thread-safe.
///
/// Some events leave open what the device holds: a start, at which it may keep or drop what it
/// had; a start without reply, which it may or may not have acted on; a failed write, which may
/// have arrived all the same; a report that never came before a start. The book then counts as in
/// the device all that may be there, so that it never gives the device more than it holds nor takes
/// a flush for done too early, and keeps the least that may be there, so that it can tell when the
/// device may have consumed all. Reports narrow the two down; where they cannot, a second in which
/// no counter moves decides (`TakeQuietSecond`).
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

  /// The write of the last Add has failed, and the caller reports its frames lost. As it may have
  /// reached the device all the same, the transfer keeps its place in flight and its frames count
  /// as possibly in the device, until the counters show that they are not.
  void Withdraw(const Counts& frames);

  /// Before a start is queued, which has the device count from 0 again as it answers. Reports are
  /// kept until the start is answered, when they count on, or is given up.
  void AwaitStart();

  /// With the start's reply, before any later report. What the device had not consumed may have
  /// been kept or dropped. A reply that comes after the start was given up shows only that the
  /// device has started again, as it sent the reply or before. Gives the channels whose frames the
  /// caller reports lost: those of which it is not known whether the device had sent them before
  /// it started again.
  Channels StartAnswered(const ChannelMap& map);

  /// When the start got no reply; `sent` is false when it never left the host, which leaves all as
  /// it was before. Otherwise the device may have started its counters again, before or after the
  /// reports that came meanwhile, and may have kept or dropped what it held. Gives the channels
  /// whose frames the caller reports lost, as StartAnswered.
  Channels StartUnanswered(bool sent, const ChannelMap& map);

  /// Takes the device's counter of the USB channel, which carries `channel`. False when it has not
  /// moved.
  bool Report(UsbChannel usb_channel, std::uint16_t counter, std::optional<Channel> channel);

  /// What the channel has written to the device since it started, but for failed writes that the
  /// counters have not shown to have arrived.
  std::uint32_t Sent(Channel channel) const;
  std::uint32_t Consumed(UsbChannel usb_channel) const;

  /// Whether the device holds none of the channel's frames but those that have been reported lost.
  /// A loss report covers only the frames whose fate was open as it was made, never those that the
  /// device surely held then.
  bool IsSettled(Channel channel, UsbChannel usb_channel) const;

  /// Whether the device may hold frames of the channel that have not been reported lost: also
  /// those that a quiet second took for dropped.
  bool MayHoldUnreported(Channel channel, UsbChannel usb_channel) const;

  /// Counts the reports that have moved the counter of the USB channel.
  std::uint32_t Reports(UsbChannel usb_channel) const;

  /// What the device class does after a quiet second.
  enum class AfterQuiet { kGoOn, kRestartDevice };

  /// The channels for which a second in which their own counter does not move would decide
  /// something: the device may have consumed all that it holds of the channel, or not, and no
  /// report will tell.
  Channels AwaitsQuietSecond(const ChannelMap& map) const;

  /// After a second in which the counters of the `quiet` channels have not moved while the book
  /// awaited it, whatever the other channel's did. Each channel is decided by its own counts. The
  /// first such second lets one transfer more go; the next one in which the device has consumed
  /// exactly what was written to the channel since takes the device for one that holds nothing
  /// more of it, and reports lost what it may have dropped. A device that kept them shows this
  /// only if its bus stopped at that very frame.
  /// Where the readings of a counter differ, only a start tells, and the device is restarted.
  /// `mark_lost` is called, under the book's lock, for each channel whose frames are reported lost.
  AfterQuiet TakeQuietSecond(const ChannelMap& map, const Channels& quiet,
                             const std::function<void(Channel)>& mark_lost);

 private:
  /// What the device has consumed since, against what was surely written since.
  struct Anchor {
    Counts written;
    std::array<std::uint32_t, kUsbChannels> consumed;
  };

  struct InFlight {
    /// The number of frames that had been sent with it.
    std::uint32_t mark;
    /// Of those, by channel, counted as `sent` is: where its frames lie among the channel's.
    Counts sent;
  };

  struct PendingReport {
    std::uint16_t counter;
    std::optional<Channel> channel;
  };

  struct State {
    /// Of each channel since the device started: all that may be in the device or consumed.
    Counts sent{};
    /// Of those, what the device held at a start, which it may have dropped, or had consumed
    /// before it though no report had said so.
    Counts held{};
    /// Of those, the writes that failed since, oldest first, any of which may have arrived. Once
    /// the counters show that one has, the whole of it counts.
    std::array<Counts, kMaxInFlight + 1> failed{};
    /// Whether the counters may still show that it arrived.
    std::array<bool, kMaxInFlight + 1> provable{};
    std::size_t failed_count = 0;
    /// What a quiet second took for dropped, which the device may yet send: it may explain what
    /// the device consumes beyond what it was given.
    Counts phantom{};
    /// Those that a later quiet second took for dropped again. They no longer count as possibly
    /// there, but may still explain what the device sends.
    Counts forgotten{};
    /// Of those held and failed, what no loss report covers.
    Counts exposed{};
    /// The newest of the frames that surely reached the device, as many as no loss report covers:
    /// those written since the last one, and those that the device surely held as it was made.
    /// Also the frames of failed writes that the counters showed to have arrived.
    Counts unreported{};
    /// In all, across starts, by writes that succeeded.
    Counts written{};

    /// By the reading that credits the fewest frames, since the device started; `greater` by the
    /// one that credits the most, where the readings differ.
    std::array<std::uint32_t, kUsbChannels> consumed{};
    std::array<std::optional<std::uint32_t>, kUsbChannels> greater{};
    /// By the reading that credits the fewest, in all, across starts.
    std::array<std::uint32_t, kUsbChannels> consumed_in_all{};
    std::array<std::uint16_t, kUsbChannels> last_counter{};
    /// The USB channel that carries each channel, as the reports name it.
    std::array<std::optional<UsbChannel>, kChannelCount> usb_channel{};

    bool awaiting_start = false;
    /// The last report of each USB channel while a start is awaited.
    std::array<std::optional<PendingReport>, kUsbChannels> pending{};
    /// The counters that may count from 0 at their next report, from that many consumed.
    std::array<std::optional<std::uint32_t>, kUsbChannels> restart_base{};
    /// Those of which no report has come since a start without reply.
    std::array<bool, kUsbChannels> silent{};
    /// Those that surely count from 0 at their next report: a late reply has shown that the device
    /// has started again, and no report came since the start.
    std::array<bool, kUsbChannels> from_zero{};
    std::array<std::uint32_t, kUsbChannels> reports{};

    /// For each channel: since the device started, or the last answered start or quiet second
    /// that gave up a place; none where reports may still include what was consumed before.
    std::array<std::optional<Anchor>, kChannelCount> baseline{Anchor{}, Anchor{}, Anchor{}};
    /// Whether it is from a quiet second of the channel's own, with the place given.
    std::array<bool, kChannelCount> quiet_baseline{};
    /// A place beyond the device's buffer, which a quiet second has given.
    bool grace = false;

    /// For each transfer, oldest first.
    std::array<InFlight, kMaxInFlight + 1> in_flight{};
    std::size_t in_flight_count = 0;
  };

  bool Take(UsbChannel usb_channel, std::uint16_t counter, std::optional<Channel> channel);
  void TakePending(bool may_restart);
  void TakeCounter(UsbChannel usb_channel, std::uint16_t counter, Channel channel,
                   std::uint32_t restart_base);
  void Unprove(Channel channel, std::uint32_t frames);
  std::uint32_t Unproven(Channel channel) const;
  void Prove(Channel channel, std::uint32_t consumed);
  void DropFailed(std::size_t index);
  void DropEmptyFailed();
  void Bound(UsbChannel usb_channel, Channel channel);
  Channels Rebase(const ChannelMap& map);
  Channels MayHaveStarted(const ChannelMap& map);
  std::uint32_t Most(Channel channel, UsbChannel usb_channel) const;
  std::uint32_t Least(Channel channel, UsbChannel usb_channel) const;
  std::uint32_t Held(Channel channel) const;
  void Cover(Channel channel);
  bool MayBeDrained(Channel channel, UsbChannel usb_channel) const;
  Anchor AnchorNow() const;
  void Rebaseline();
  void ForgetPhantoms(const Channels& quiet);
  std::uint32_t Phantoms(Channel channel) const;
  void ReportLost(Channel channel, const std::function<void(Channel)>& mark_lost);
  bool Decide(Channel channel, UsbChannel usb_channel, bool full,
              const std::function<void(Channel)>& mark_lost);
  void Settle(Channel channel, UsbChannel usb_channel,
              const std::function<void(Channel)>& mark_lost);
  std::size_t Limit() const;
  void Prune();

  const std::size_t limit_;
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace norvalib::usb
