#pragma once

#include <string>

#include "platform/usb.hpp"

namespace norvalib {

/// As Hardware::OpenUsbDevice, through WinUSB.
UsbStatus OpenWinUsbDevice(const std::string& path, std::unique_ptr<UsbDevice>& device);

}  // namespace norvalib
