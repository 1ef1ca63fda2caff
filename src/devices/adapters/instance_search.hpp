#pragma once

#include <string>
#include <string_view>

#include "base/can.hpp"
#include "platform/hardware.hpp"

// Finding a USB device among the instances that its kernel driver lists in the registry.

namespace norvalib {

/// Older systems keep no such lists.
bool ListsDriverInstances(Hardware& machine);

struct InstanceMatch {
  /// ErrDeviceNotReady when there is no match; ErrGeneral on a system that keeps no lists.
  Result result;

  /// What follows the text that was sought.
  std::string rest;
};

/// The first instance that contains the text, whatever its case, in the list of the first of the
/// drivers that has one.
InstanceMatch FindInstance(Hardware& machine, std::initializer_list<const char*> drivers,
                           std::string_view text);

/// The value of the digits with which the text starts, modulo 2^32.
std::uint32_t LeadingDecimal(std::string_view text);

}  // namespace norvalib
