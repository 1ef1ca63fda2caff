/*
 * Chooses a card class by asking the PLX bridge for the index; any answer but CanOk leads to the
 * first generation.
 */
#include "devices/cards/tervalon_factory.hpp"

#include "devices/cards/tervalon_v1_device.hpp"
#include "devices/cards/tervalon_v2_device.hpp"

namespace norvalib {

std::unique_ptr<cHWC> MakeTervalon(DeviceContext& context, DeviceId index) {
  if (plx::Bridge().DetectTervalonV2Card(index) == CanOk) {
    return std::make_unique<cC167v2HW>(context, index);
  }
  return std::make_unique<cC167HW>(context, index);
}

}  // namespace norvalib
