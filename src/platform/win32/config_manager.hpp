#pragma once

#include "platform/hardware.hpp"

namespace norvalib {

std::optional<std::vector<ConfiguredDevice>> ListConfiguredDevices();

}  // namespace norvalib
