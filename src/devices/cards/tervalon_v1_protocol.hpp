#pragma once

#include "devices/cards/tervalon_rings.hpp"

// TervalonDpram, the window of the first generation, and its receive entries.

namespace norvalib::tervalon::v1 {

inline constexpr std::size_t kWindowSize = 0x8000;
inline constexpr std::size_t kOrigin = 0x4000;
inline constexpr MemoryLayout kLayout = {.origin = kOrigin,
                                         .narrow_transmit_indexes = true,
                                         .verifies_entries = false,
                                         .receive_write_mask = 0xFFFF};

// ---- The registers ----

inline constexpr std::size_t kArbitrationWord = 0x4C0;
inline constexpr std::uint32_t kStatusBit = 0x00000001;
inline constexpr std::array<std::uint32_t, kCardChannels> kChannelBit = {0x00000100, 0x00010000};
inline constexpr std::uint32_t kInfoBlockBit = kChannelBit[1];
inline constexpr std::array<std::uint32_t, 4> kAllArbitrationBits = {kStatusBit, kChannelBit[0],
                                                                     kChannelBit[1], 0x01000000};

inline constexpr std::size_t kRunControl = 0x4E0;
inline constexpr std::uint32_t kReleased = 0;
inline constexpr std::uint32_t kRun = 1;
inline constexpr std::uint32_t kHold = 3;

/// Also the command word of the boot monitor.
inline constexpr std::size_t kStartWord = 0x4E8;
inline constexpr std::uint32_t kStartFirmware = 0x31;

/// 16 bits. Also the status word of the boot monitor.
inline constexpr std::size_t kTimerWord = 0x4F8;
inline constexpr std::uint16_t kTimerMask = 0x3FFF;
inline constexpr std::array<std::uint16_t, kCardChannels> kHasReceivedBit = {0x4000, 0x8000};

/// A word whose meaning is the card's, with the value that it expects there.
struct Preset {
  std::size_t word;
  std::uint32_t value;
};

inline constexpr Preset kFirstPreset = {0x4FC, 0x00010100};
inline constexpr Preset kSecondPreset = {0x4E4, 0x00080000};

// ---- The firmware's memory ----

inline constexpr std::size_t kFirmwareInfoWord = 0x4028;
inline constexpr std::size_t kInstructionWriteWord = 0x4058;
inline constexpr std::size_t kInstructionReadWord = 0x405C;
inline constexpr std::size_t kRunningMarkWord = 0x40F0;
inline constexpr std::uint8_t kRunningMark = 'R';

inline constexpr std::size_t kInfoBlock = 0x6000;
using TervalonInfoBlock = std::array<std::uint8_t, 256>;

inline constexpr std::uint32_t kVersionNumberMask = 0xFFF;
inline constexpr std::uint32_t kFirstVersionWithChannelFlags = 0x180;

/// In a channel's block, before and after its timing.
inline constexpr std::array<Preset, 4> kChannelPresets = {
    {{0x0C, 0xE0FF}, {0x10, 0}, {0x08, 0}, {kTransmitDelayWord, 0}}};
inline constexpr Preset kLastChannelPreset = {0x1C, 1};

constexpr bool ShowsBusErrors(std::uint32_t state_word) { return state_word & 0x40; }

constexpr BitTiming TimingOf(std::int32_t baud) {
  return IsUserTiming(baud) ? UserTimingOf(baud) : TervalonBitTiming[BaudIndexOf(baud)];
}

// ---- Receive entries ----

/// The firmware has sent the frame that it was given with this echo slot.
struct Confirmation {
  std::uint8_t echo_slot;
  std::uint16_t timestamp;
};

constexpr std::optional<Confirmation> DecodeConfirmation(const C167RingEntry& entry) {
  if (entry[kConfigurationAt] != 0xFF) return std::nullopt;
  return Confirmation{entry[5], LoadLittle<std::uint16_t>(entry, 6)};
}

constexpr CanMessage DecodeFrame(const C167RingEntry& entry) {
  CanMessage frame = DecodeCommonFields(entry);
  frame.rtr = (entry[kConfigurationAt] & kDirectionBit) != 0;
  frame.timestamp = LoadLittle<std::uint16_t>(entry, 14);
  return frame;
}

}  // namespace norvalib::tervalon::v1
