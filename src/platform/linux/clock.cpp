/*
 * Takes running times from the steady clock, which setting the date does not disturb, and only the
 * local time from the system clock.
 */
#include "platform/clock.hpp"

#include <ctime>
#include <thread>

namespace norvalib {
namespace {

using Counts = std::chrono::duration<std::uint64_t, std::ratio<1, 10'000'000>>;

auto SinceBoot() { return std::chrono::steady_clock::now().time_since_epoch(); }

}  // namespace

std::uint32_t SystemMilliseconds() { return static_cast<std::uint32_t>(SinceBoot() / 1ms); }

std::uint64_t PerformanceCounter() {
  // Counts are 100 ns long, so 1.5 s gives 15,000,000.
  return std::chrono::duration_cast<Counts>(SinceBoot()).count();
}

std::uint64_t PerformanceFrequency() { return Counts::period::den; }

void SleepFor(Millis duration) {
  if (duration > 0ms) {
    std::this_thread::sleep_for(duration);
  } else {
    std::this_thread::yield();
  }
}

LocalTime CurrentLocalTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0.
  return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

}  // namespace norvalib
