#include "devices/usb/transmit_credits.hpp"

#include <algorithm>
#include <numeric>
#include <ranges>
#include <utility>

namespace norvalib::usb {
namespace {

std::uint32_t Sum(std::span<const std::uint32_t> counts) {
  return std::accumulate(counts.begin(), counts.end(), std::uint32_t{0});
}

/// Also across the wrap of the counts.
bool HasReached(std::uint32_t count, std::uint32_t mark) {
  return static_cast<std::int32_t>(count - mark) >= 0;
}
bool Passes(std::uint32_t count, std::uint32_t mark) { return !HasReached(mark, count); }

}  // namespace

void TransmitCredits::Reset() {
  const std::lock_guard lock(mutex_);
  state_ = {};
}

void TransmitCredits::ForgetTransfers() {
  const std::lock_guard lock(mutex_);
  state_.in_flight_count = 0;
}

bool TransmitCredits::HasRoom() const {
  const std::lock_guard lock(mutex_);
  return state_.in_flight_count < limit_;
}

void TransmitCredits::Add(const Counts& frames) {
  const std::lock_guard lock(mutex_);
  if (Sum(frames) == 0) return;
  std::ranges::transform(state_.sent, frames, state_.sent.begin(), std::plus());
  state_.in_flight.at(state_.in_flight_count++) = {Mark(), false};
  Prune();
}

void TransmitCredits::Withdraw(const Counts& frames) {
  const std::lock_guard lock(mutex_);
  if (Sum(frames) == 0) return;
  const std::uint32_t mark = Mark();
  std::ranges::transform(state_.sent, frames, state_.sent.begin(), std::minus());
  state_.doubtful = frames;
  RemoveInFlight([](const InFlight& transfer) { return transfer.failed; });
  const auto transfers = std::span(state_.in_flight).first(state_.in_flight_count);
  const auto found = std::ranges::find(transfers | std::views::reverse, mark, &InFlight::mark);
  if (found != transfers.rend()) found->failed = true;
}

void TransmitCredits::AwaitStart() {
  const std::lock_guard lock(mutex_);
  state_.awaiting_start = true;
  state_.pending = {};
}

TransmitCredits::Channels TransmitCredits::StartAnswered(const ChannelMap& map) {
  const std::lock_guard lock(mutex_);
  if (std::exchange(state_.awaiting_start, false)) {
    // The device starts its counters as it answers; what it reported before still went on.
    TakePending();
    return Rebase(map);
  }
  // Too late: the counters that have not moved since will count from 0.
  for (UsbChannel usb_channel = 0; usb_channel < kUsbChannels; ++usb_channel) {
    if (std::exchange(state_.may_restart[usb_channel], false)) {
      state_.last_counter[usb_channel] = 0;
    }
    EndDoubt(usb_channel, true);
  }
  Prune();
  return {};
}

/// Where the readings differ, the other has consumed more: the difference is either gone or still
/// in the device, and nothing will tell which.
TransmitCredits::Channels TransmitCredits::Rebase(const ChannelMap& map) {
  Channels uncertain{};
  std::array<std::uint32_t, kUsbChannels> consumed = state_.consumed;
  for (UsbChannel usb_channel = 0; usb_channel < kUsbChannels; ++usb_channel) {
    if (const auto& other = state_.alternatives[usb_channel]) {
      consumed[usb_channel] = other->consumed;
    }
  }
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    std::uint32_t& sent = state_.sent[channel];
    const auto usb_channel = map[channel];
    if (!usb_channel) {
      sent = 0;
      continue;
    }
    uncertain[channel] =
        state_.alternatives[*usb_channel] && !HasReached(state_.consumed[*usb_channel], sent);
    sent = HasReached(consumed[*usb_channel], sent) ? 0 : sent - consumed[*usb_channel];
  }
  const std::uint32_t base = Sum(consumed);
  RemoveInFlight([&](const InFlight& transfer) { return HasReached(base, transfer.mark); });
  for (InFlight& transfer : std::span(state_.in_flight).first(state_.in_flight_count)) {
    transfer.mark -= base;
  }
  state_.consumed = {};
  state_.last_counter = {};
  state_.may_restart = {};
  state_.alternatives = {};
  HoldOwed(map);
  return uncertain;
}

/// What the device had not consumed at a start, which it may keep or drop.
void TransmitCredits::HoldOwed(const ChannelMap& map) {
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    const std::uint32_t sent = state_.sent[channel];
    const auto usb_channel = map[channel];
    const bool owes = usb_channel && !HasReached(state_.consumed[*usb_channel], sent);
    state_.held[channel] = owes ? sent - state_.consumed[*usb_channel] : 0;
  }
}

void TransmitCredits::StartUnanswered(bool sent, const ChannelMap& map) {
  const std::lock_guard lock(mutex_);
  if (!std::exchange(state_.awaiting_start, false)) return;
  // The device may have started its counters before any report since. One that never left the
  // host changes nothing, nor does it settle the doubt of an earlier start.
  if (sent) state_.may_restart.fill(true);
  TakePending();
  if (sent) HoldOwed(map);
  Prune();
}

bool TransmitCredits::Report(UsbChannel usb_channel, std::uint16_t counter,
                             std::optional<Channel> channel) {
  const std::lock_guard lock(mutex_);
  if (!state_.awaiting_start) return Take(usb_channel, counter, channel);
  // Kept until the start's outcome tells from where it counts.
  auto& pending = state_.pending[usb_channel];
  const std::uint16_t last = pending ? pending->counter : state_.last_counter[usb_channel];
  pending = PendingReport{counter, channel};
  if (counter == last) return false;
  ++state_.reports;
  return true;
}

void TransmitCredits::TakePending() {
  for (UsbChannel usb_channel = 0; usb_channel < kUsbChannels; ++usb_channel) {
    if (const auto report = std::exchange(state_.pending[usb_channel], std::nullopt)) {
      Take(usb_channel, report->counter, report->channel);
    }
  }
}

bool TransmitCredits::Take(UsbChannel usb_channel, std::uint16_t counter,
                           std::optional<Channel> channel) {
  const std::uint16_t step = counter - state_.last_counter[usb_channel];
  const bool first = std::exchange(state_.may_restart[usb_channel], false);
  if (first && channel) {
    TakeFirstCounter(usb_channel, counter, *channel);
  } else if (step == 0) {
    return false;
  } else {
    state_.consumed[usb_channel] += step;
    if (auto& other = state_.alternatives[usb_channel]) other->consumed += step;
  }
  state_.last_counter[usb_channel] = counter;
  ++state_.reports;
  if (channel) Bound(usb_channel, *channel);
  Prune();
  return true;
}

/// A device cannot have consumed more than it has been sent. Of the readings that fit, the one
/// that credits fewer frames holds.
void TransmitCredits::TakeFirstCounter(UsbChannel usb_channel, std::uint16_t counter,
                                       Channel channel) {
  std::uint32_t& consumed = state_.consumed[usb_channel];
  const std::uint32_t going_on =
      consumed + static_cast<std::uint16_t>(counter - state_.last_counter[usb_channel]);
  const std::uint32_t restarted = consumed + counter;
  const std::uint32_t most = state_.sent[channel] + state_.doubtful[channel];
  const bool on_fits = !Passes(going_on, most), restart_fits = !Passes(restarted, most);
  auto& other = state_.alternatives[usb_channel];
  other.reset();
  if (on_fits && restart_fits && going_on != restarted) {
    const bool restart_is_less = Passes(going_on, restarted);
    consumed = restart_is_less ? restarted : going_on;
    other = Alternative{restart_is_less ? going_on : restarted, !restart_is_less};
  } else {
    consumed = restart_fits && !on_fits ? restarted : going_on;
  }
}

/// Beyond what was sent, the device has consumed frames of failed writes; anything more it cannot
/// have, and is not counted.
void TransmitCredits::Bound(UsbChannel usb_channel, Channel channel) {
  std::uint32_t& consumed = state_.consumed[usb_channel];
  const std::uint32_t& sent = state_.sent[channel];
  // Those come first; a device that had dropped them could not have consumed more than the rest.
  std::uint32_t& held = state_.held[channel];
  if (held != 0 && Passes(consumed, sent - held)) held = 0;
  if (Passes(consumed, sent)) RestoreFailedWrite();
  if (Passes(consumed, sent)) consumed = sent;
  auto& other = state_.alternatives[usb_channel];
  if (other && Passes(other->consumed, sent + state_.doubtful[channel])) other.reset();
}

/// The device has taken the last failed write after all: the whole of it, on every channel, as its
/// frames went in together.
void TransmitCredits::RestoreFailedWrite() {
  std::ranges::transform(state_.sent, state_.doubtful, state_.sent.begin(), std::plus());
  state_.doubtful = {};
  for (InFlight& transfer : std::span(state_.in_flight).first(state_.in_flight_count)) {
    transfer.failed = false;
  }
}

/// Where the device's buffer ends with a transfer that is added now. The frames of a failed write
/// lie before it, should the device have taken them.
std::uint32_t TransmitCredits::Mark() const { return Sum(state_.sent) + Sum(state_.doubtful); }

/// Holds to the reading that has turned out right.
void TransmitCredits::EndDoubt(UsbChannel usb_channel, bool restarted) {
  auto& other = state_.alternatives[usb_channel];
  if (other && other->restarted == restarted) state_.consumed[usb_channel] = other->consumed;
  other.reset();
}

std::uint32_t TransmitCredits::Sent(Channel channel) const {
  const std::lock_guard lock(mutex_);
  return state_.sent[channel];
}

std::uint32_t TransmitCredits::Consumed(UsbChannel usb_channel) const {
  const std::lock_guard lock(mutex_);
  return state_.consumed[usb_channel];
}

bool TransmitCredits::IsSettled(Channel channel, UsbChannel usb_channel) const {
  const std::lock_guard lock(mutex_);
  return HasReached(state_.consumed[usb_channel], state_.sent[channel]);
}

bool TransmitCredits::IsInDoubt(const ChannelMap& map) const {
  const std::lock_guard lock(mutex_);
  return std::ranges::any_of(std::views::iota(Channel{0}, kChannelCount), [&](Channel channel) {
    const auto& other = map[channel] ? state_.alternatives[*map[channel]] : std::nullopt;
    const std::uint32_t sent = state_.sent[channel];
    return other && HasReached(other->consumed, sent) &&
           !HasReached(state_.consumed[*map[channel]], sent);
  });
}

bool TransmitCredits::AwaitsUnconfirmed(const ChannelMap& map) const {
  const std::lock_guard lock(mutex_);
  const bool failed_write = Sum(state_.doubtful) != 0 && state_.in_flight_count != 0;
  return (failed_write || Sum(state_.held) != 0) && HasConsumedAllButHeld(map);
}

void TransmitCredits::GiveUpUnconfirmed(const ChannelMap& map,
                                        const std::function<void(Channel)>& mark_lost) {
  const std::lock_guard lock(mutex_);
  if (!HasConsumedAllButHeld(map)) return;
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    if (state_.held[channel] != 0) mark_lost(channel);
  }
  std::ranges::transform(state_.sent, state_.held, state_.sent.begin(), std::minus());
  state_.held = {};
  state_.doubtful = {};
  state_.in_flight_count = 0;
}

bool TransmitCredits::HasConsumedAllButHeld(const ChannelMap& map) const {
  return std::ranges::all_of(std::views::iota(Channel{0}, kChannelCount), [&](Channel channel) {
    const std::uint32_t owed = state_.sent[channel] - state_.held[channel];
    return !map[channel] || HasReached(state_.consumed[*map[channel]], owed);
  });
}

bool TransmitCredits::AwaitsQuietSecond(const ChannelMap& map) const {
  return IsInDoubt(map) || AwaitsUnconfirmed(map);
}

TransmitCredits::AfterQuiet TransmitCredits::TakeQuietSecond(
    const ChannelMap& map, const std::function<void(Channel)>& mark_lost) {
  if (IsInDoubt(map)) return AfterQuiet::kRestartDevice;
  GiveUpUnconfirmed(map, mark_lost);
  return AfterQuiet::kGoOn;
}

std::uint32_t TransmitCredits::Reports() const {
  const std::lock_guard lock(mutex_);
  return state_.reports;
}

void TransmitCredits::Prune() {
  // Those behind a failed write may have been consumed before it.
  const std::uint32_t consumed = Sum(state_.consumed);
  RemoveInFlight([&](const InFlight& transfer) { return HasReached(consumed, transfer.mark); });
}

template <class Predicate>
void TransmitCredits::RemoveInFlight(Predicate removed) {
  const auto first = state_.in_flight.begin();
  state_.in_flight_count = std::remove_if(first, first + state_.in_flight_count, removed) - first;
}

}  // namespace norvalib::usb
