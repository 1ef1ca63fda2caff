#include "base/driver_instances.hpp"

#include "platform/registry.hpp"

namespace norvalib {

std::optional<std::vector<std::string>> DriverInstances(
    std::initializer_list<const char*> driver_names) {
  for (const std::string name : driver_names) {
    const RegKey key = RegKey::Open("SYSTEM\\CurrentControlSet\\Services\\" + name + "\\Enum");
    if (!key) continue;
    std::vector<std::string> instances;
    while (auto instance = key.QueryString(std::to_string(instances.size()))) {
      instances.push_back(std::move(*instance));
    }
    return instances;
  }
  return std::nullopt;
}

}  // namespace norvalib
