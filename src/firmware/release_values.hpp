#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "base/can.hpp"

// The values that come with a delivery of firmware. They are registry settings, read when asked
// for.

namespace norvalib {

/// `file` is the path below the installation folder. 0 when no checksum is configured.
std::uint32_t ExpectedFirmwareChecksum(const std::string& file);

/// Whether the file below `install_path` has its expected checksum: CanOk, ErrFileOpen or
/// ErrFirmwareUnsupported.
Result CheckFirmwareFile(const std::string& install_path, const std::string& file);

/// The constants with which a boot loader makes its key from a seed.
struct SeedKeyScheme {
  std::uint32_t mix;
  int rotation;  ///< 0 to 31
};

SeedKeyScheme TervalonLoaderScheme();
SeedKeyScheme WlanSecurityScheme();

/// For each byte of the WLAN device's key, which byte of the scheme's result it is; 0 is the
/// lowest.
std::array<std::uint8_t, 4> WlanKeyByteOrder();

}  // namespace norvalib
