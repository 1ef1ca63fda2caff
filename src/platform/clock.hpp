#pragma once

#include <chrono>
#include <cstdint>

namespace norvalib {

using namespace std::chrono_literals;

using Millis = std::chrono::milliseconds;

/// The time limit that never ends.
inline constexpr Millis kForever = Millis::max();

/// Milliseconds since the machine started, the same in every process. Wraps after 49.7 days.
std::uint32_t SystemMilliseconds();

/// A monotonic counter, the same in every process, and its counts per second.
std::uint64_t PerformanceCounter();
std::uint64_t PerformanceFrequency();

/// Blocks the calling thread; 0 ms only gives up the processor.
void SleepFor(Millis duration);

struct LocalTime {
  int year, month, day, hour, minute;
};
LocalTime CurrentLocalTime();

/// The end of a time limit that starts at construction.
class Deadline {
 public:
  explicit Deadline(Millis limit)
      : end_(limit == kForever ? Clock::time_point::max() : Clock::now() + limit) {}

  /// Rounded up, so that a wait for this long never ends early. kForever for no limit.
  Millis Remaining() const {
    if (end_ == Clock::time_point::max()) return kForever;
    const auto left = std::chrono::ceil<Millis>(end_ - Clock::now());
    return left > 0ms ? left : 0ms;
  }

  bool Passed() const { return Remaining() == 0ms; }

 private:
  using Clock = std::chrono::steady_clock;
  Clock::time_point end_;
};

}  // namespace norvalib
