#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/hwc.hpp"

namespace norvalib {

/// Makes the object of a device index, or null for an index that is to have none.
using DeviceFactory = std::function<std::unique_ptr<cHWC>(DeviceContext&, DeviceId)>;

/// The class that serves the index.
std::unique_ptr<cHWC> MakeDevice(DeviceContext& context, DeviceId index);

/// Makes all device objects, by ascending index, and enters them in the context and the section.
std::vector<std::unique_ptr<cHWC>> BuildDeviceTable(DeviceContext& context,
                                                    const DeviceFactory& make_device);

}  // namespace norvalib
