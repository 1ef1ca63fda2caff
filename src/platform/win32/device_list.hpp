#pragma once

#include "platform/hardware.hpp"

// What SetupAPI knows of the devices that are present.

namespace norvalib {

std::vector<std::string> ListUsbHardwareIds();
std::vector<std::string> ListInterfacePaths(const Guid& interface_class);

}  // namespace norvalib
