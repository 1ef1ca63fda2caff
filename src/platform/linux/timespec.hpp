#pragma once

#include <ctime>

#include "platform/clock.hpp"

namespace norvalib {

/// The moment on CLOCK_MONOTONIC at which a limit that starts now ends.
inline timespec MonotonicTimeAfter(Millis limit) {
  constexpr Millis kPracticallyForever = 24h * 365 * 100;
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto end = std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec) +
                   (limit < kPracticallyForever ? limit : kPracticallyForever);
  return {end / 1s, (end % 1s).count()};
}

}  // namespace norvalib
