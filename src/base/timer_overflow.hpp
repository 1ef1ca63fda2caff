#pragma once

#include <functional>
#include <mutex>

#include "base/process_clock.hpp"

namespace norvalib {

using HostClock = std::function<std::uint64_t()>;

/// The wraps of a timer between two samples, which lie `device_step` apart by that timer and
/// `host_step` apart by the host's clock. -1 for a late sample from before a wrap.
std::int64_t WrapsBetween(std::int64_t device_step, std::int64_t host_step, std::int64_t period);

/// Extends a device timer that wraps into a time that does not. Thread-safe; units of 100 µs.
class CHandleTimerOverflow {
 public:
  explicit CHandleTimerOverflow(std::uint64_t wrap_period, HostClock clock = GetHostTime)
      : period_(static_cast<std::int64_t>(wrap_period)),
        clock_(std::move(clock)),
        last_host_time_(clock_()) {}

  /// For a device whose timer starts again. With `keep_offset` the extended time goes on from where
  /// it was, otherwise it starts again too.
  void Reset(bool keep_offset);

  std::uint64_t ExtendTimestamp(std::uint64_t raw);

 private:
  /// The host time since the previous call.
  std::uint64_t GetElapsed();

  const std::int64_t period_;
  const HostClock clock_;

  std::mutex mutex_;
  std::uint64_t last_host_time_;
  std::optional<std::uint64_t> last_raw_;
  std::int64_t wraps_ = 0;
  std::uint64_t last_extended_ = 0;
  std::uint64_t offset_ = 0;
};

}  // namespace norvalib
