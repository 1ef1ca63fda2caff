#pragma once

#include "base/wait.hpp"

namespace norvalib::test {

/// The limit of a wait that only a fault makes long. It allows for a busy, emulated machine.
inline constexpr Millis kPatience = 60s;

/// Blocks until the condition holds. False when it never does.
template <class Condition>
[[nodiscard]] bool Eventually(Condition condition) {
  return WaitUntil(condition, kPatience, 2ms);
}

}  // namespace norvalib::test
