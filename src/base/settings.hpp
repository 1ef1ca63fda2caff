#pragma once

#include <cstdint>
#include <string>

#include "platform/registry.hpp"

// The library's part of the registry. A missing key or value gives the default, never an error.

namespace norvalib {

inline constexpr char kProductKey[] = "SOFTWARE\\Velmarok\\NorvaLibApiLib";

/// The key below `path` that is named after the library's version.
std::string AppendVersionKey(const std::string& path);

RegKey OpenVersionedKey(RegKey::Access access = RegKey::Access::Read);

/// A DWORD of the versioned key.
std::uint32_t ReadSetting(const std::string& name, std::uint32_t missing = 0);

/// False when the versioned key is missing or may not be written.
bool WriteSetting(const std::string& name, std::uint32_t value);

/// The installation folder with a trailing separator, or empty.
std::string ReadInstallPath();

/// The configured name of the first (0) or second (1) J2534 device, or empty.
std::string ReadJ2534DeviceName(std::size_t which);

/// What the service reads at its start. It goes by this copy, not by the one in the section, which
/// any user can change.
struct ServiceSettings {
  /// A FlagFlashDRAVUS above 1 holds for this one start: the registry is set back to 1.
  static ServiceSettings Read();

  std::string InstallPath;
  std::uint32_t TOLVaDisabled = 0;
  std::uint32_t BasisPriority = 0;
  std::uint32_t FlagFlashDRAVUS = 0;
  std::uint32_t ResetDRAVUSHalvor = 0;
  std::uint32_t MaxIdleTimeDRAVUS = 0;
  bool VirtualTervalon = false;
  bool SynchronizeTimestamp = false;
};

/// Note today's date for the service, and for the calling program.
void WriteTimeLastRunning();
void WriteLastUsage();

}  // namespace norvalib
