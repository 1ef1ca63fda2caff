#include "devices/usb/transmit_credits.hpp"

#include <algorithm>
#include <limits>
#include <numeric>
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
std::uint32_t Beyond(std::uint32_t count, std::uint32_t mark) {
  return Passes(count, mark) ? count - mark : 0;
}

std::uint32_t AddUpTo(std::uint32_t count, std::uint32_t more) {
  return std::min<std::uint64_t>(std::uint64_t{count} + more,
                                 std::numeric_limits<std::uint32_t>::max());
}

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
  return state_.in_flight_count < Limit();
}

/// One transfer more while a quiet second has left open whether the device still holds frames: if
/// it does, its bus has stopped and it holds no more than that one beyond its buffer; if not, the
/// transfer shows it once consumed.
std::size_t TransmitCredits::Limit() const { return limit_ + (state_.grace ? 1 : 0); }

void TransmitCredits::Add(const Counts& frames) {
  const std::lock_guard lock(mutex_);
  if (Sum(frames) == 0) return;
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    state_.sent[channel] += frames[channel];
    state_.written[channel] += frames[channel];
    state_.unreported[channel] = AddUpTo(state_.unreported[channel], frames[channel]);
  }
  state_.in_flight.at(state_.in_flight_count++) = {Sum(state_.sent), state_.sent};
  Prune();
}

void TransmitCredits::Withdraw(const Counts& frames) {
  const std::lock_guard lock(mutex_);
  if (Sum(frames) == 0) return;
  // The oldest is then only counted; which of two may have arrived no report could tell.
  if (state_.failed_count == state_.failed.size()) {
    std::ranges::transform(state_.held, state_.failed[0], state_.held.begin(), std::plus());
    DropFailed(0);
  }
  state_.provable[state_.failed_count] = true;
  state_.failed[state_.failed_count++] = frames;
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    state_.written[channel] -= frames[channel];
    if (frames[channel] != 0) Cover(channel);
  }
}

void TransmitCredits::DropFailed(std::size_t index) {
  const auto at = static_cast<std::ptrdiff_t>(index);
  const auto end = static_cast<std::ptrdiff_t>(state_.failed_count);
  std::move(state_.failed.begin() + at + 1, state_.failed.begin() + end,
            state_.failed.begin() + at);
  std::move(state_.provable.begin() + at + 1, state_.provable.begin() + end,
            state_.provable.begin() + at);
  --state_.failed_count;
}

std::uint32_t TransmitCredits::Unproven(Channel channel) const {
  std::uint32_t frames = state_.held[channel];
  for (const Counts& write : std::span(state_.failed).first(state_.failed_count)) {
    frames += write[channel];
  }
  return frames;
}

void TransmitCredits::AwaitStart() {
  const std::lock_guard lock(mutex_);
  state_.awaiting_start = true;
  state_.pending = {};
}

TransmitCredits::Channels TransmitCredits::StartAnswered(const ChannelMap& map) {
  const std::lock_guard lock(mutex_);
  // The device starts its counters as it answers; what it reported before still went on.
  if (std::exchange(state_.awaiting_start, false)) {
    TakePending(false);
    return Rebase(map);
  }
  // A reply that comes after the host gave up shows that the device has started again, now or
  // since the host gave up. Where no report has come since the start, the next one can only count
  // from 0.
  state_.from_zero = std::exchange(state_.silent, {});
  return MayHaveStarted(map);
}

/// What the device had not consumed, by the reading that credits the fewest, stays owed, and may
/// have been kept or dropped. Where the readings differ, the difference is either consumed or
/// still in the device, and nothing will tell which: it is reported lost.
TransmitCredits::Channels TransmitCredits::Rebase(const ChannelMap& map) {
  Channels lost{};
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    std::uint32_t& sent = state_.sent[channel];
    const auto usb_channel = map[channel];
    // What a quiet second took for dropped may still be there, ahead of what the book counts.
    const bool phantom = state_.phantom[channel] != 0;
    const std::uint32_t owed = usb_channel ? Most(channel, *usb_channel) : 0;
    lost[channel] = usb_channel && state_.unreported[channel] != 0 &&
                    ((state_.greater[*usb_channel] && owed != 0) || phantom);
    if (lost[channel]) state_.unreported[channel] = 0;
    sent = owed;
    Unprove(channel, owed);
  }
  state_.failed_count = 0;
  // What the device has consumed since a quiet second no longer tells what it holds.
  Rebaseline();
  const std::uint32_t base = Sum(state_.consumed);
  Prune();
  for (InFlight& transfer : std::span(state_.in_flight).first(state_.in_flight_count)) {
    transfer.mark -= base;
    for (Channel channel = 0; channel < kChannelCount; ++channel) {
      const std::uint32_t consumed = map[channel] ? state_.consumed[*map[channel]] : 0;
      transfer.sent[channel] = Beyond(transfer.sent[channel], consumed);
    }
  }
  state_.consumed = {};
  state_.greater = {};
  state_.last_counter = {};
  state_.restart_base = {};
  state_.silent = {};
  state_.from_zero = {};
  return lost;
}

TransmitCredits::Channels TransmitCredits::StartUnanswered(bool sent, const ChannelMap& map) {
  const std::lock_guard lock(mutex_);
  if (!std::exchange(state_.awaiting_start, false)) return {};
  // One that never left the host changes nothing, nor does it settle the doubt of an earlier
  // start.
  if (!sent) {
    TakePending(false);
    Prune();
    return {};
  }
  for (UsbChannel usb_channel = 0; usb_channel < kUsbChannels; ++usb_channel) {
    state_.restart_base[usb_channel] = state_.consumed[usb_channel];
    state_.silent[usb_channel] = !state_.pending[usb_channel];
  }
  TakePending(true);
  return MayHaveStarted(map);
}

/// The device may have started its counters again, so that the next report of each may count from
/// 0, and may have kept or dropped all that it held.
TransmitCredits::Channels TransmitCredits::MayHaveStarted(const ChannelMap& map) {
  for (UsbChannel usb_channel = 0; usb_channel < kUsbChannels; ++usb_channel) {
    if (!state_.restart_base[usb_channel]) {
      state_.restart_base[usb_channel] = state_.consumed[usb_channel];
    }
  }
  Channels lost{};
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    if (!map[channel]) continue;
    // What a quiet second took for dropped may still be there, ahead of what the book counts, and
    // dropped now with those behind it.
    lost[channel] = state_.phantom[channel] != 0 && state_.unreported[channel] != 0;
    if (lost[channel]) state_.unreported[channel] = 0;
    Unprove(channel, Most(channel, *map[channel]));
  }
  state_.failed_count = 0;
  // What it reports next may still include what it consumed before: only a quiet second gives
  // a baseline again.
  state_.baseline = {};
  state_.grace = false;
  Prune();
  return lost;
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
  ++state_.reports[usb_channel];
  return true;
}

/// `may_restart` after a start without reply: the device may have started its counters before the
/// report, or after it, so that its next report may still count from 0.
void TransmitCredits::TakePending(bool may_restart) {
  for (UsbChannel usb_channel = 0; usb_channel < kUsbChannels; ++usb_channel) {
    const auto report = std::exchange(state_.pending[usb_channel], std::nullopt);
    if (!report) continue;
    Take(usb_channel, report->counter, report->channel);
    // From the least that it may have consumed by then.
    if (may_restart) state_.restart_base[usb_channel] = state_.consumed[usb_channel];
  }
}

bool TransmitCredits::Take(UsbChannel usb_channel, std::uint16_t counter,
                           std::optional<Channel> channel) {
  std::uint32_t& consumed = state_.consumed[usb_channel];
  const std::uint32_t before = consumed;
  const std::uint16_t step = counter - state_.last_counter[usb_channel];
  const auto restart_base = std::exchange(state_.restart_base[usb_channel], std::nullopt);
  state_.silent[usb_channel] = false;
  if (channel) state_.usb_channel[*channel] = usb_channel;
  if (restart_base && channel && std::exchange(state_.from_zero[usb_channel], false)) {
    consumed = *restart_base + counter;
    state_.greater[usb_channel].reset();
  } else if (restart_base && channel) {
    TakeCounter(usb_channel, counter, *channel, *restart_base);
  } else if (step == 0) {
    return false;
  } else if (channel && Passes(consumed + step, state_.sent[*channel] + Phantoms(*channel))) {
    // Counted from 0 again, since a start that the book did not expect to have reached the device.
    consumed += counter;
    state_.greater[usb_channel].reset();
  } else {
    consumed += step;
    if (auto& greater = state_.greater[usb_channel]) *greater += step;
  }
  state_.last_counter[usb_channel] = counter;
  ++state_.reports[usb_channel];
  if (channel) Bound(usb_channel, *channel);
  state_.consumed_in_all[usb_channel] += consumed - before;
  Prune();
  return true;
}

/// The counter has gone on, or counts from 0 since the device started again. A device cannot have
/// consumed more than it may have been sent; of the readings that fit, the least holds, and the
/// greatest is kept.
void TransmitCredits::TakeCounter(UsbChannel usb_channel, std::uint16_t counter, Channel channel,
                                  std::uint32_t restart_base) {
  std::uint32_t& consumed = state_.consumed[usb_channel];
  auto& greater = state_.greater[usb_channel];
  const std::uint16_t step = counter - state_.last_counter[usb_channel];
  std::array<std::optional<std::uint32_t>, 3> readings = {
      consumed + step, greater ? std::optional(*greater + step) : std::nullopt,
      restart_base + counter};
  const std::uint32_t most = state_.sent[channel] + Phantoms(channel);
  std::optional<std::uint32_t> least, greatest;
  for (const auto& reading : readings) {
    if (!reading || Passes(*reading, most)) continue;
    if (!least || Passes(*least, *reading)) least = reading;
    if (!greatest || Passes(*reading, *greatest)) greatest = reading;
  }
  consumed = least.value_or(consumed + step);
  greater = least != greatest ? greatest : std::nullopt;
}

/// Beyond what it may have been sent, the device cannot have consumed anything. What it consumed
/// beyond what it surely holds shows that some of what it may not hold was there.
void TransmitCredits::Bound(UsbChannel usb_channel, Channel channel) {
  std::uint32_t& consumed = state_.consumed[usb_channel];
  std::uint32_t& sent = state_.sent[channel];
  // Beyond that, it had kept some of what a quiet second took for dropped, which was sent first:
  // that counts again as what it may hold.
  if (const std::uint32_t phantom = state_.phantom[channel]; phantom && Passes(consumed, sent)) {
    sent += phantom;
    state_.held[channel] += phantom;
    state_.phantom[channel] = 0;
  }
  if (std::uint32_t& forgotten = state_.forgotten[channel]; forgotten && Passes(consumed, sent)) {
    const std::uint32_t kept = std::min(forgotten, consumed - sent);
    sent += kept;
    state_.held[channel] += kept;
    forgotten -= kept;
  }
  if (Passes(consumed, sent)) consumed = sent;
  auto& greater = state_.greater[usb_channel];
  if (greater && Passes(*greater, sent + Phantoms(channel))) greater.reset();
  Prove(channel, consumed);
  // Beyond what it surely holds, it had kept some of what it held at the start, which it sent
  // first; which of the failed writes may have arrived no report can tell.
  std::uint32_t& held = state_.held[channel];
  if (held != 0 && Unproven(channel) == held && Passes(consumed, sent - held)) {
    held = sent - consumed;
    state_.exposed[channel] = std::min(state_.exposed[channel], held);
  }
  if (HasReached(Sum(state_.consumed), Sum(state_.sent))) state_.grace = false;
}

/// More than the device could have consumed without the failed writes shows that one of them
/// arrived; which one, only where no other may have.
void TransmitCredits::Prove(Channel channel, std::uint32_t consumed) {
  const auto writes = std::span(state_.failed).first(state_.failed_count);
  const auto carries = [&](const Counts& write) { return write[channel] != 0; };
  // What a quiet second took for dropped may explain it as well, also once it is forgotten.
  if (std::ranges::count_if(writes, carries) != 1 || state_.phantom[channel] != 0) return;
  const auto arrived = std::ranges::find_if(writes, carries);
  if (!state_.provable[arrived - writes.begin()]) return;
  if (!Passes(consumed, state_.sent[channel] - (*arrived)[channel])) return;
  // Its frames count as sent again, and a flush waits for them. What a quiet second took for
  // dropped may be what the counters showed, so they stay among what the device may not hold.
  for (Channel other = 0; other < kChannelCount; ++other) {
    state_.unreported[other] = AddUpTo(state_.unreported[other], (*arrived)[other]);
    state_.held[other] += (*arrived)[other];
  }
  DropFailed(arrived - writes.begin());
}

void TransmitCredits::DropEmptyFailed() {
  for (std::size_t index = state_.failed_count; index-- > 0;) {
    if (Sum(state_.failed[index]) == 0) DropFailed(index);
  }
}

/// What the device may still hold, by the reading that credits the fewest frames.
std::uint32_t TransmitCredits::Most(Channel channel, UsbChannel usb_channel) const {
  return Beyond(state_.sent[channel], state_.consumed[usb_channel]);
}

/// What the device surely still holds, by the reading that credits the most.
std::uint32_t TransmitCredits::Least(Channel channel, UsbChannel usb_channel) const {
  const std::uint32_t consumed = state_.greater[usb_channel].value_or(state_.consumed[usb_channel]);
  return Beyond(state_.sent[channel] - Unproven(channel), consumed);
}

/// What surely reached the device and it may still hold, by the reading that credits the fewest:
/// as many of the newest that a loss report leaves uncovered.
std::uint32_t TransmitCredits::Held(Channel channel) const {
  const auto usb_channel = state_.usb_channel[channel];
  const std::uint32_t consumed = usb_channel ? state_.consumed[*usb_channel] : 0;
  return Beyond(state_.sent[channel] - Unproven(channel), consumed);
}

/// A loss report covers what the device may or may not hold, not what surely reached it and it
/// may still hold: a flush waits for those, and a later loss of them is reported again.
void TransmitCredits::Cover(Channel channel) {
  state_.unreported[channel] = std::min(state_.unreported[channel], Held(channel));
  state_.exposed[channel] = 0;
}

bool TransmitCredits::MayBeDrained(Channel channel, UsbChannel usb_channel) const {
  return Most(channel, usb_channel) != 0 && Least(channel, usb_channel) == 0;
}

std::uint32_t TransmitCredits::Sent(Channel channel) const {
  const std::lock_guard lock(mutex_);
  return state_.sent[channel] - (Unproven(channel) - state_.held[channel]);
}

std::uint32_t TransmitCredits::Consumed(UsbChannel usb_channel) const {
  const std::lock_guard lock(mutex_);
  return state_.consumed[usb_channel];
}

bool TransmitCredits::IsSettled(Channel channel, UsbChannel usb_channel) const {
  const std::lock_guard lock(mutex_);
  return Most(channel, usb_channel) == 0 || state_.unreported[channel] == 0;
}

bool TransmitCredits::MayHoldUnreported(Channel channel, UsbChannel usb_channel) const {
  const std::lock_guard lock(mutex_);
  const bool holds = Most(channel, usb_channel) != 0 || state_.phantom[channel] != 0;
  return holds && state_.unreported[channel] != 0;
}

std::uint32_t TransmitCredits::Reports(UsbChannel usb_channel) const {
  const std::lock_guard lock(mutex_);
  return state_.reports[usb_channel];
}

TransmitCredits::Channels TransmitCredits::AwaitsQuietSecond(const ChannelMap& map) const {
  const std::lock_guard lock(mutex_);
  Channels awaits{};
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    awaits[channel] =
        map[channel] && (MayBeDrained(channel, *map[channel]) || state_.phantom[channel] != 0);
  }
  return awaits;
}

TransmitCredits::AfterQuiet TransmitCredits::TakeQuietSecond(
    const ChannelMap& map, const Channels& quiet, const std::function<void(Channel)>& mark_lost) {
  const std::lock_guard lock(mutex_);
  // A device that had kept them would have sent them by now, unless its bus has stopped, in
  // which case it is taken again for one that dropped them.
  ForgetPhantoms(quiet);
  Channels open{};
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    open[channel] = quiet[channel] && map[channel] && MayBeDrained(channel, *map[channel]);
    // Only a start that is answered tells from where the counter counts.
    if (open[channel] && state_.greater[*map[channel]]) return AfterQuiet::kRestartDevice;
  }
  // Where no transfer could be written to show it without giving the device more than one beyond
  // its buffer, nothing can.
  const bool full = state_.grace && state_.in_flight_count >= Limit();
  bool settled = false, give_place = false;
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    if (!open[channel]) continue;
    if (Decide(channel, *map[channel], full, mark_lost)) {
      settled = true;
    } else {
      give_place = give_place || !state_.grace;
    }
  }
  if (settled) state_.grace = false;
  if (give_place) state_.grace = true;
  return AfterQuiet::kGoOn;
}

/// By what the channel itself was written since its baseline, against what its counter shows
/// consumed. True when it has settled the channel.
bool TransmitCredits::Decide(Channel channel, UsbChannel usb_channel, bool full,
                             const std::function<void(Channel)>& mark_lost) {
  auto& baseline = state_.baseline[channel];
  bool& quiet_baseline = state_.quiet_baseline[channel];
  const Anchor now = AnchorNow();
  const std::uint32_t frames = baseline ? now.written[channel] - baseline->written[channel] : 0;
  const std::uint32_t consumed =
      baseline ? now.consumed[usb_channel] - baseline->consumed[usb_channel] : 0;
  if (baseline && consumed == frames && (frames != 0 || (full && quiet_baseline))) {
    Settle(channel, usb_channel, mark_lost);
    baseline = AnchorNow();
    quiet_baseline = false;
    return true;
  }
  // The channel's first such second gives a place, or finds it given, and the comparison starts
  // again from it.
  if (!baseline || !state_.grace || !quiet_baseline) {
    baseline = now;
    quiet_baseline = true;
    return false;
  }
  // Nothing more to tell by until a transfer is written and consumed; meanwhile a flush ends, with
  // the loss.
  if (consumed == frames) ReportLost(channel, mark_lost);
  // Where the device has consumed more than was written, it had more than the least that it may
  // have held: the comparison starts again.
  if (consumed != frames && HasReached(consumed, frames)) baseline = now;
  return false;
}

/// What the device sent meanwhile may have been those, and not the failed writes that it may not
/// have taken.
void TransmitCredits::ForgetPhantoms(const Channels& quiet) {
  for (std::size_t index = 0; index < state_.failed_count; ++index) {
    for (Channel channel = 0; channel < kChannelCount; ++channel) {
      if (quiet[channel] && state_.failed[index][channel] != 0 && state_.phantom[channel] != 0) {
        state_.provable[index] = false;
      }
    }
  }
  const auto most = static_cast<std::uint32_t>((limit_ + 1) * (kMaxTransferSize / kRecordSize));
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    if (!quiet[channel]) continue;
    state_.forgotten[channel] =
        std::min(AddUpTo(state_.forgotten[channel], state_.phantom[channel]), most);
    state_.phantom[channel] = 0;
  }
}

/// What the device may hold beyond what the book counts.
std::uint32_t TransmitCredits::Phantoms(Channel channel) const {
  return state_.phantom[channel] + state_.forgotten[channel];
}

/// The comparison starts again from now, and a quiet second gives a place again.
void TransmitCredits::Rebaseline() {
  state_.baseline.fill(AnchorNow());
  state_.quiet_baseline = {};
  state_.grace = false;
}

TransmitCredits::Anchor TransmitCredits::AnchorNow() const {
  return {state_.written, state_.consumed_in_all};
}

/// Only where the device may hold frames that no loss report covers, besides those that surely
/// reached it and it may still hold.
void TransmitCredits::ReportLost(Channel channel, const std::function<void(Channel)>& mark_lost) {
  if (state_.exposed[channel] == 0 && state_.unreported[channel] <= Held(channel)) return;
  mark_lost(channel);
  Cover(channel);
}

/// All that the device had not consumed at a start, failed writes among it, it may have dropped.
/// Of those, the ones written since the channel's last loss report are exposed.
void TransmitCredits::Unprove(Channel channel, std::uint32_t frames) {
  state_.held[channel] = frames;
  state_.exposed[channel] = std::min(frames, state_.unreported[channel]);
}

/// Takes the device for one that holds none of the channel's frames: it has dropped those that it
/// may not have held, which lay before the transfers in flight, whose places come back.
void TransmitCredits::Settle(Channel channel, UsbChannel usb_channel,
                             const std::function<void(Channel)>& mark_lost) {
  if (state_.exposed[channel] != 0) ReportLost(channel, mark_lost);
  const std::uint32_t gone = Most(channel, usb_channel);
  state_.sent[channel] -= gone;
  state_.phantom[channel] = AddUpTo(state_.phantom[channel], gone);
  state_.held[channel] = 0;
  for (Counts& write : std::span(state_.failed).first(state_.failed_count)) write[channel] = 0;
  DropEmptyFailed();
  // Of those, what lay before each transfer or in it; the other channel may still hold the frames
  // of those before. Across the wrap of the totals too: those that this takes to what has been
  // consumed, or below, are pruned.
  for (InFlight& transfer : std::span(state_.in_flight).first(state_.in_flight_count)) {
    const std::uint32_t lower =
        std::min(gone, Beyond(transfer.sent[channel], state_.consumed[usb_channel]));
    transfer.mark -= lower;
    transfer.sent[channel] -= lower;
  }
  Prune();
}

void TransmitCredits::Prune() {
  const std::uint32_t consumed = Sum(state_.consumed);
  const auto first = state_.in_flight.begin();
  const auto last =
      std::remove_if(first, first + state_.in_flight_count,
                     [&](const InFlight& transfer) { return HasReached(consumed, transfer.mark); });
  state_.in_flight_count = last - first;
}

}  // namespace norvalib::usb
