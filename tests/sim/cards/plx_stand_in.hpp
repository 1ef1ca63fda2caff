#pragma once

#include <cstdint>

namespace norvalib::test {

/// The card that the stand-in for the PLX library finds, once its PlxStandIn_Insert has been given
/// it.
struct PlxSlot {
  std::uint32_t subsystem_word = 0x341310B5;
  std::uintptr_t bars[6]{};
  void (*await_interrupt)(void* card, std::uint64_t milliseconds) = nullptr;
  void* card = nullptr;
};

}  // namespace norvalib::test
