#pragma once

#include "devices/cards/tervalon_v2_card.hpp"

// The EEPROM, which the application firmware serves through a window in the card's memory. Both
// calls block, and give ErrGeneral when the firmware does not answer.

namespace norvalib::tervalon::v2 {

Result ReadEeprom(const Card& card, std::uint32_t address, MutableBytes data);
Result WriteEeprom(const Card& card, std::uint32_t address, Bytes data);

}  // namespace norvalib::tervalon::v2
