#include "base/timer_overflow.hpp"

#include <utility>

namespace norvalib {

std::int64_t WrapsBetween(std::int64_t device_step, std::int64_t host_step, std::int64_t period) {
  if (period <= 0) return 0;
  const std::int64_t seen = device_step < -period / 2 ? 1 : device_step > period / 2 ? -1 : 0;
  const std::int64_t unseen = host_step >= 9 * period / 20 ? (period / 2 + host_step) / period : 0;
  return seen + unseen;
}

void CHandleTimerOverflow::Reset(bool keep_offset) {
  const std::lock_guard lock(mutex_);
  const std::uint64_t elapsed = GetElapsed();
  offset_ = keep_offset ? offset_ + elapsed + last_extended_ : 0;
  last_raw_.reset();
  wraps_ = 0;
  last_extended_ = 0;
}

std::uint64_t CHandleTimerOverflow::ExtendTimestamp(std::uint64_t raw) {
  const std::lock_guard lock(mutex_);
  wraps_ += WrapsBetween(static_cast<std::int64_t>(raw - last_raw_.value_or(raw)),
                         static_cast<std::int64_t>(GetElapsed()), period_);
  last_raw_ = raw;
  last_extended_ = static_cast<std::uint64_t>(wraps_ * period_) + raw;
  return offset_ + last_extended_;
}

std::uint64_t CHandleTimerOverflow::GetElapsed() {
  const std::uint64_t now = clock_();
  return now - std::exchange(last_host_time_, now);
}

}  // namespace norvalib
