#include "base/process_clock.hpp"

#include <algorithm>
#include <atomic>

#include "platform/clock.hpp"

namespace norvalib {
namespace {

constexpr std::uint64_t kNotStarted = 0;
std::atomic<std::uint64_t> start_time{kNotStarted};

}  // namespace

std::uint64_t GetHostTime() {
  static const auto divider =
      std::max<std::uint64_t>(PerformanceFrequency() / kTimeUnitsPerSecond, 1);
  return PerformanceCounter() / divider;
}

// Starting anew would make the timestamps of running nets jump back.
std::uint64_t StartProcessClock() {
  std::uint64_t expected = kNotStarted;
  start_time.compare_exchange_strong(expected, GetHostTime());
  return start_time;
}

std::optional<std::uint64_t> GetProcessClock(bool relative) {
  const std::uint64_t start = start_time;
  if (start == kNotStarted) return std::nullopt;
  return GetHostTime() - (relative ? start : 0);
}

}  // namespace norvalib
