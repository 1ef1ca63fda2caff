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
  state_.in_flight.at(state_.in_flight_count++) = {Sum(state_.sent), false};
  Prune();
}

void TransmitCredits::Withdraw(const Counts& frames) {
  const std::lock_guard lock(mutex_);
  if (Sum(frames) == 0) return;
  const std::uint32_t mark = Sum(state_.sent);
  std::ranges::transform(state_.sent, frames, state_.sent.begin(), std::minus());
  RemoveInFlight([](const InFlight& transfer) { return transfer.failed; });
  const auto transfers = std::span(state_.in_flight).first(state_.in_flight_count);
  const auto found = std::ranges::find(transfers | std::views::reverse, mark, &InFlight::mark);
  if (found != transfers.rend()) found->failed = true;
}

void TransmitCredits::ExpectRestart() {
  const std::lock_guard lock(mutex_);
  state_.may_restart.fill(true);
  state_.sent_before_restart = state_.sent;
}

bool TransmitCredits::Report(UsbChannel usb_channel, std::uint16_t counter,
                             std::optional<Channel> channel) {
  const std::lock_guard lock(mutex_);
  const std::uint16_t step = counter - state_.last_counter[usb_channel];
  if (step == 0) return false;
  const bool may_restart = std::exchange(state_.may_restart[usb_channel], false);
  if (!may_restart || (channel && !HasRestarted(usb_channel, counter, *channel))) {
    state_.consumed[usb_channel] += step;
  } else if (channel) {
    // What was sent before is as done as after a start that was answered.
    state_.consumed[usb_channel] = state_.sent_before_restart[*channel] +
                                   std::min<std::uint32_t>(counter, SentSinceRestart(*channel));
  }
  state_.last_counter[usb_channel] = counter;
  Prune();
  return true;
}

/// A device cannot have consumed more than it has been sent. So the counter counts from 0 when that
/// fits what has been sent since, or when going on does not fit.
bool TransmitCredits::HasRestarted(UsbChannel usb_channel, std::uint16_t counter,
                                   Channel channel) const {
  const std::uint16_t step = counter - state_.last_counter[usb_channel];
  const auto outstanding =
      static_cast<std::int32_t>(state_.sent[channel] - state_.consumed[usb_channel]);
  return counter <= SentSinceRestart(channel) || step > std::max(outstanding, 0);
}

std::uint32_t TransmitCredits::SentSinceRestart(Channel channel) const {
  return state_.sent[channel] - state_.sent_before_restart[channel];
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
