#pragma once

#include <string>

#include "devices/usb/dravus_protocol.hpp"

// The requests that the boot loaders take, their answers, and the layout of the flash memories.

namespace norvalib::usb {

using DravusFlashFrame = Packet;

// The first generation has four areas, which are written and read in pieces.
inline constexpr std::uint32_t kFirstAreaAddress = 0xC0000;
inline constexpr std::uint8_t kAreaCount = 4;
inline constexpr std::uint8_t kConfigArea = 0;
inline constexpr std::uint8_t kApplicationArea = 2;
inline constexpr std::size_t kAreaSize = 0x4000;
inline constexpr std::size_t kAreaPieceSize = 48;
inline constexpr std::size_t kAreaTransferSize = 342 * kAreaPieceSize;

// The USB 2.0 generation erases sectors and writes pages.
inline constexpr std::size_t kPageSize = 512;
inline constexpr std::size_t kPagePieceSize = 32;

inline constexpr std::uint8_t kErasedByte = 0xFF;

/// Empty for an address that is not in the flash.
std::optional<std::uint8_t> GetFlashSector(std::uint64_t address);

DravusFlashFrame EncodePing();
DravusFlashFrame EncodeAttention();

/// Sectors 0 to 0 are all of the first generation's flash.
DravusFlashFrame EncodeErase(std::uint8_t first_sector, std::uint8_t last_sector);
DravusFlashFrame EncodeLoadArea(std::uint8_t area, std::uint16_t offset,
                                std::span<const std::uint8_t, kAreaPieceSize> piece);
DravusFlashFrame EncodeReadArea(std::uint8_t area, std::uint16_t offset);
DravusFlashFrame EncodeEndOfArea(std::uint8_t area);
DravusFlashFrame EncodeLoadPage(std::uint16_t offset,
                                std::span<const std::uint8_t, kPagePieceSize> piece);
DravusFlashFrame EncodeWritePage(std::uint32_t address, std::uint8_t sector);

bool IsAccepted(const DravusFlashFrame& answer);
bool IsPingAnswer(const DravusFlashFrame& answer);
std::string IdentityOf(const DravusFlashFrame& ping_answer);
std::span<const std::uint8_t, kAreaPieceSize> PieceOf(const DravusFlashFrame& read_answer);

/// The version character of the device's configuration record; empty when the area has none.
std::optional<std::uint8_t> FindConfigVersion(Bytes area);

}  // namespace norvalib::usb
