#include "platform/machine_info.hpp"

#include <cstdlib>
#include <fstream>

namespace norvalib {
namespace {

using Value = MachineInfo::Value;

Value FirstLine(const char* path) {
  std::ifstream file(path);
  std::string line;
  if (!std::getline(file, line)) return std::nullopt;
  return line;
}

/// From a file whose lines read "name : value".
Value Field(const char* path, const char* name) {
  std::ifstream file(path);
  for (std::string line; std::getline(file, line);) {
    const auto colon = line.find(':');
    if (!line.starts_with(name) || colon == std::string::npos) continue;
    return line.erase(0, line.find_first_not_of(" \t", colon + 1));
  }
  return std::nullopt;
}

Value WholeNumber(const Value& text, unsigned long long factor = 1) {
  if (!text) return std::nullopt;
  return std::to_string(std::strtoull(text->c_str(), nullptr, 10) * factor);
}

}  // namespace

std::optional<MachineInfo> QueryMachineInfo() {
  return MachineInfo{.bios = FirstLine("/sys/class/dmi/id/bios_version"),
                     .processor = Field("/proc/cpuinfo", "model name"),
                     .processor_megahertz = WholeNumber(Field("/proc/cpuinfo", "cpu MHz")),
                     .memory_bytes = WholeNumber(Field("/proc/meminfo", "MemTotal"), 1024),
                     .system_name = FirstLine("/proc/sys/kernel/ostype"),
                     .system_version = FirstLine("/proc/sys/kernel/osrelease"),
                     .machine_name = FirstLine("/proc/sys/kernel/hostname")};
}

std::optional<Version> QueryDriverVersion(const std::string&) { return std::nullopt; }

}  // namespace norvalib
