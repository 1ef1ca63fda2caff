#pragma once

#include "devices/cards/tervalon_v2_card.hpp"

// Firmware for the second generation. No other thread may use the card meanwhile.

namespace norvalib::tervalon::v2 {

/// Hands an image file to the card's loader, which takes seconds. ErrGeneral on any failure; for a
/// file that holds no image, before the card is touched.
Result DownloadFirmwareFile(Card& card, const std::string& path);

/// Downloads the FPGA image and the application, each if the card has another version. Does nothing
/// unless the files for the card's revision are both sound. ErrGeneral when a download fails.
Result UpdateFirmware(Card& card, const std::string& install_path);

}  // namespace norvalib::tervalon::v2
