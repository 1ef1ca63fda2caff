#pragma once

#include "devices/cards/pc104_port.hpp"

namespace norvalib::pc104 {

/// Four bytes for the start command, then the program.
using FirmwareImage = std::span<const std::uint8_t, 16388>;

/// The image within a firmware file. Empty when the file is not one for this card, or is cut short.
std::optional<FirmwareImage> ParseFirmwareHeader(Bytes file);

/// Blocks for up to three attempts. No other thread may use the card. CanOk or ErrGeneral.
Result DownloadFirmware(const Port& port, FirmwareImage image);

}  // namespace norvalib::pc104
