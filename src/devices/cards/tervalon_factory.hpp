#pragma once

#include "core/hwc.hpp"

namespace norvalib {

/// Of the second generation when the PLX library finds a card with that index, else of the first.
std::unique_ptr<cHWC> MakeTervalon(DeviceContext& context, DeviceId index);

}  // namespace norvalib
