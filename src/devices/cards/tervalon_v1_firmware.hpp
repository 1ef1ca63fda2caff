#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_order.hpp"

// The files that come with the first generation's firmware, and the card's own word on its version.

namespace norvalib::tervalon::v1 {

/// The three lines of "FlashTervalon.txt".
struct FirmwareList {
  std::uint16_t version;  ///< major * 256 + release
  std::string program, downloader;
};

/// Empty when there is nothing to check: the file is missing or incomplete, or has version 0xFFFF.
std::optional<FirmwareList> ReadFirmwareList(const std::string& folder);

inline constexpr std::size_t kImageSize = 0x10000;

/// The data records of an Intel HEX text, in 64 KB that are otherwise 0xFF. Empty when it has no
/// data, or a record that cannot be read.
std::optional<std::vector<std::uint8_t>> HexToImage(std::string_view text);

using InfoPage = std::array<std::uint8_t, 256>;

/// As in the list. The first page has it as "01.20" or " 1.20".
std::uint16_t VersionOnPage(const InfoPage& page);

}  // namespace norvalib::tervalon::v1
