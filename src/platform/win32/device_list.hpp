#pragma once

#include "platform/hardware.hpp"

// What SetupAPI knows of the devices that are present.

namespace norvalib {

std::vector<std::string> ListUsbHardwareIds();
std::vector<std::string> ListInterfacePaths(const Guid& interface_class);
InterfaceSearch FindFirstInterfacePath(const Guid& interface_class, std::string& path);

/// These two disable devices and enable them again. False when they find none.
bool RestartDeviceAt(const std::string& interface_path);
bool RestartUsbClassDevices(const std::string& part_of_id);

}  // namespace norvalib
