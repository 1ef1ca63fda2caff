#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvalib {

/// The checksum by which firmware files are accepted; empty when the file cannot be opened.
///
/// Stored checksums rely on its oddities: it is CRC-32 without the final inversion, of the file as
/// Windows' text mode gives it, up to the first byte 0xFF.
std::optional<std::uint32_t> FileCrc32(const std::string& path);

}  // namespace norvalib
