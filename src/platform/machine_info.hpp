#pragma once

#include <optional>
#include <string>

#include "platform/module.hpp"

namespace norvalib {

/// A value that the system does not give is empty.
struct MachineInfo {
  using Value = std::optional<std::string>;
  Value bios, processor, processor_megahertz, memory_bytes;
  Value system_name, service_pack, system_version, machine_name;
};

/// From WMI on Windows, where it may block for seconds and is empty when WMI does not answer; from
/// the kernel's files on Linux.
std::optional<MachineInfo> QueryMachineInfo();

/// The product version of a file in Windows' folder of drivers.
std::optional<Version> QueryDriverVersion(const std::string& file_name);

}  // namespace norvalib
