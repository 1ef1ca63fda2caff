#include "sim/cards/plx_stand_in.hpp"

#include <norvalib/norvalib.h>

#include <cstring>

#define PLX_API extern "C" NORVALIB_EXPORT std::uint32_t

namespace {

constexpr std::uint32_t kSuccess = 0x200, kFailure = 0x201;
norvalib::test::PlxSlot* slot = nullptr;

}  // namespace

PLX_API PlxStandIn_Insert(norvalib::test::PlxSlot* card) {
  slot = card;
  return kSuccess;
}

PLX_API PlxPci_DeviceFind(const char* key, std::uint8_t index) {
  const bool matches = std::memcmp(key + 8, "\xB5\x10\x30\x90\xFF\xFF\x13\x34", 8) == 0;
  return slot && matches && index == 0 ? kSuccess : kFailure;
}

PLX_API PlxPci_DeviceOpen(void*, void*) { return kSuccess; }
PLX_API PlxPci_DeviceClose(void*) { return kSuccess; }

PLX_API PlxPci_EepromPresent(void*, std::uint32_t* status) {
  *status = kSuccess;
  return 1;
}

PLX_API PlxPci_EepromReadByOffset(void*, std::uint16_t offset, std::uint32_t* word) {
  *word = offset == 12 ? slot->subsystem_word : 0;
  return kSuccess;
}

PLX_API PlxPci_EepromWriteByOffset(void*, std::uint16_t offset, std::uint32_t word) {
  if (offset == 12) slot->subsystem_word = word;
  return kSuccess;
}

PLX_API PlxPci_PciBarProperties(void*, std::uint8_t bar, std::uint64_t* properties) {
  properties[2] = slot->bars[bar] ? 0x10000 : 0;
  return kSuccess;
}

PLX_API PlxPci_PciBarMap(void*, std::uint8_t bar, void** address) {
  *address = reinterpret_cast<void*>(slot->bars[bar]);
  return *address ? kSuccess : kFailure;
}

PLX_API PlxPci_NotificationRegisterFor(void*, const std::uint8_t* interrupt, void*) {
  return interrupt[4] == 0x04 ? kSuccess : kFailure;
}

PLX_API PlxPci_InterruptEnable(void*, void*) { return kSuccess; }

PLX_API PlxPci_NotificationWait(void*, void*, std::uint64_t milliseconds) {
  slot->await_interrupt(slot->card, milliseconds);
  return kSuccess;
}
