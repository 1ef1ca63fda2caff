#pragma once

#include "base/can.hpp"
#include "base/shared_word.hpp"

// The rings of the shared section. A ring is empty when its indexes are equal, so one place always
// stays free.

namespace norvalib {

inline constexpr std::uint32_t kTxRingSize = 512;
inline constexpr std::uint32_t kLargeRxRingSize = 16384;
inline constexpr std::uint32_t kSmallRxRingSize = 512;

/// The slots below this one have the large receive rings.
inline constexpr Slot kFirstSmallSlot = 8;

struct TxRing {
  SharedWord write, read;
  std::array<CanMessage, kTxRingSize> messages;
};

struct RxRingState {
  SharedWord overflow_latch, write, read;
};

template <std::uint32_t Size>
struct RxRing {
  RxRingState state;
  std::array<CanMessage, Size> messages;
};

struct RxRingArea {
  std::array<RxRing<kLargeRxRingSize>, kFirstSmallSlot> large_rings;
  std::array<RxRing<kSmallRxRingSize>, kSlotCount - kFirstSmallSlot> small_rings;
};

}  // namespace norvalib
