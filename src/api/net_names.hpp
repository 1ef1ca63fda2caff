#pragma once

#include <string>

#include "base/section.hpp"

namespace norvalib {

/// The net's name in the device list. Empty for a J2534 net whose device has no name.
std::string NetName(const Section& section, Net net);

/// The net's kind in the device list; 0 for most.
std::uint32_t NetKind(Net net);

}  // namespace norvalib
