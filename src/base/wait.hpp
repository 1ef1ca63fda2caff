#pragma once

#include <algorithm>

#include "platform/clock.hpp"

namespace norvalib {

/// Blocks until the condition holds (true) or the time is up, testing it every `step` and once more
/// at the end.
template <class Condition>
bool WaitUntil(Condition condition, Millis limit, Millis step = 1ms) {
  const Deadline deadline(limit);
  while (!condition()) {
    if (deadline.Passed()) return false;
    SleepFor(std::min(step, deadline.Remaining()));
  }
  return true;
}

}  // namespace norvalib
