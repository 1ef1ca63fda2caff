#pragma once

#include <algorithm>
#include <mutex>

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

/// Blocks until no thread holds `mutex` (true), but not beyond `limit`, and leaves it free: for a
/// thread that must see a write made under the mutex end, but must not be held up for ever by a
/// device or a library that keeps the writer inside.
inline bool AwaitRelease(std::mutex& mutex, Millis limit) {
  std::unique_lock released(mutex, std::defer_lock);
  return WaitUntil([&] { return released.try_lock(); }, limit);
}

}  // namespace norvalib
