#pragma once

#include <cstdint>

#include "platform/system.hpp"

namespace norvalib {

/// A number from `low` to `high`, both included, that no other process can foresee.
inline std::uint32_t RandomInRange(std::uint32_t low, std::uint32_t high) {
  const std::uint64_t choices = std::uint64_t{high - low} + 1;
  return low + static_cast<std::uint32_t>(SystemRandom() * choices >> 32);
}

}  // namespace norvalib
