#include "devices/usb/transmit_credits.hpp"

#include <numeric>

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
  state_.in_flight.at(state_.in_flight_count++) = Sum(state_.sent);
  Prune();
}

void TransmitCredits::Withdraw(const Counts& frames) {
  const std::lock_guard lock(mutex_);
  if (Sum(frames) == 0 || state_.in_flight_count == 0) return;
  std::ranges::transform(state_.sent, frames, state_.sent.begin(), std::minus());
  --state_.in_flight_count;
}

bool TransmitCredits::Report(UsbChannel usb_channel, std::uint16_t counter) {
  const std::lock_guard lock(mutex_);
  const std::uint16_t step = counter - state_.last_counter[usb_channel];
  state_.last_counter[usb_channel] = counter;
  state_.consumed[usb_channel] += step;
  Prune();
  return step != 0;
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
  while (state_.in_flight_count > 0 && HasReached(Sum(state_.consumed), state_.in_flight[0])) {
    std::shift_left(state_.in_flight.begin(), state_.in_flight.end(), 1);
    --state_.in_flight_count;
  }
}

}  // namespace norvalib::usb
