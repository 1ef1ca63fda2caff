#pragma once

#include <optional>
#include <string>
#include <vector>

namespace norvalib {

/// The instance ids of the devices that a kernel driver serves at present: the values "0", "1", ...
/// of its Enum key, up to the first that is missing. Takes the first of the drivers that has such a
/// key, and is empty when none has.
std::optional<std::vector<std::string>> DriverInstances(
    std::initializer_list<const char*> driver_names);

}  // namespace norvalib
