#include "devices/adapters/instance_search.hpp"

#include <cctype>

#include "base/driver_instances.hpp"

namespace norvalib {
namespace {

constexpr std::uint32_t kFirstVersionWithLists = 5;

int Folded(char letter) { return std::tolower(static_cast<unsigned char>(letter)); }

}  // namespace

bool ListsDriverInstances(Hardware& machine) {
  const OsVersionInfo version = machine.OsVersion();
  return version.is_nt && version.major >= kFirstVersionWithLists;
}

InstanceMatch FindInstance(Hardware& machine, std::initializer_list<const char*> drivers,
                           std::string_view text) {
  if (!ListsDriverInstances(machine)) return {ErrGeneral};
  const auto same = [](char left, char right) { return Folded(left) == Folded(right); };
  for (const std::string& id : DriverInstances(drivers).value_or(std::vector<std::string>())) {
    const auto match = std::search(id.begin(), id.end(), text.begin(), text.end(), same);
    if (match != id.end()) return {CanOk, std::string(match + std::ssize(text), id.end())};
  }
  return {ErrDeviceNotReady};
}

std::uint32_t LeadingDecimal(std::string_view text) {
  std::uint32_t value = 0;
  for (const char digit : text.substr(0, text.find_first_not_of("0123456789"))) {
    value = value * 10 + static_cast<std::uint32_t>(digit - '0');
  }
  return value;
}

}  // namespace norvalib
