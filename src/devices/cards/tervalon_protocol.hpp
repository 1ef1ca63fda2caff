#pragma once

#include <optional>

#include "core/bit_timing.hpp"
#include "devices/cards/card_support.hpp"

// The memory that the host shares with the firmware of either Tervalon generation, and the entries
// of its rings. Offsets count from the origin of that memory, which each generation has elsewhere.

namespace norvalib::tervalon {

// ---- Words of the whole card ----

inline constexpr std::size_t kFirmwareVersionWord = 0x00;
inline constexpr std::size_t kHardwareVersionWord = 0x04;
inline constexpr std::size_t kChannelFlagWord = 0xF4;

// ---- TervalonChannelBlock ----

constexpr std::size_t ChannelBlock(Channel channel) { return channel == 0 ? 0x10 : 0x60; }

inline constexpr std::size_t kControlWord = 0x00;
inline constexpr std::size_t kFirstCounterWord = 0x20;
inline constexpr std::size_t kCountersPerChannel = 6;
inline constexpr std::size_t kStateWord = 0x38;
inline constexpr std::size_t kErrorWord = 0x3C;
inline constexpr std::size_t kSecondTimingWord = 0x40;
inline constexpr std::size_t kTransmitDelayWord = 0x44;

// The bits of the control word. The firmware sets those of the events, and the host clears them.
inline constexpr std::uint32_t kStartRequest = 0x0001;
inline constexpr std::uint32_t kStarted = 0x0400;

struct ChannelEvent {
  std::uint32_t bit;
  std::uint32_t code;  ///< For NetErrorFlags.
};

inline constexpr std::array<ChannelEvent, 3> kChannelEvents = {
    {{0x2000, CanStatusBusOff}, {0x4000, CanStatusOverrun}, {0x8000, kControllerEventFlag}}};

// ---- Bit timing ----

struct BitTiming {
  std::uint32_t word, second_word;
};

using TimingTable = std::array<BitTiming, kBitRates.size()>;

/// The first generation's, which is also the form in which applications state a timing.
inline constexpr TimingTable TervalonBitTiming = {{{0x58C0, 0x1A},
                                                   {0x7AC0, 0x21},
                                                   {0x58C1, 0x35},
                                                   {0x58C3, 0x6A},
                                                   {0x58C7, 0xD4},
                                                   {0x7AC7, 0x109},
                                                   {0x58D3, 0x212},
                                                   {0x7AE7, 0x52D}}};

constexpr BitTiming UserTimingOf(std::int32_t baud) {
  return {TimingWordOf(baud), static_cast<std::uint32_t>(baud) >> 16 & 0x1FFF};
}

// ---- Ring entries ----

inline constexpr std::size_t kEntrySize = 16;
using C167RingEntry = std::array<std::uint8_t, kEntrySize>;

inline constexpr std::size_t kConfigurationAt = 4;
inline constexpr std::size_t kDataAt = 5;
inline constexpr std::size_t kEchoSlotAt = 13;

// The configuration byte has the length in its upper half.
inline constexpr std::uint8_t kExtendedBit = 0x04;
inline constexpr std::uint8_t kDirectionBit = 0x08;

inline constexpr int kStandardIdShift = 5;
inline constexpr int kExtendedIdShift = 3;

/// The frame's flags byte is its echo slot.
constexpr C167RingEntry ConvertToRingEntry(const CanMessage& frame) {
  constexpr std::uint8_t kRemoteBit = 0x01;
  C167RingEntry entry{};
  if (IsExtended(frame)) {
    StoreBig<std::uint32_t>(entry, 0, frame.id << kExtendedIdShift);
  } else {
    StoreBig<std::uint16_t>(entry, 0, std::uint16_t(frame.id << kStandardIdShift));
  }
  entry[kConfigurationAt] =
      std::uint8_t(DataOf(frame).size() << 4 | (IsExtended(frame) ? kExtendedBit : 0) |
                   (IsRemote(frame) ? kRemoteBit : kDirectionBit));
  std::ranges::copy(frame.data, entry.begin() + kDataAt);
  entry[kEchoSlotAt] = frame.flags;
  return entry;
}

/// A received frame without what the generations state differently: remote flag, echo and time.
constexpr CanMessage DecodeCommonFields(const C167RingEntry& entry) {
  constexpr std::uint8_t kLostBit = 0x01;
  const std::uint8_t configuration = entry[kConfigurationAt];
  CanMessage frame{.id = std::uint32_t{LoadBig<std::uint16_t>(entry)} >> kStandardIdShift};
  if (configuration & kExtendedBit) {
    frame.id = LoadBig<std::uint32_t>(entry) >> kExtendedIdShift;
    frame.type = CanTypeExtended;
  }
  if (configuration & kLostBit) frame.flags = CanFlagLost;
  TakeData(frame, configuration >> 4, &entry[kDataAt]);
  return frame;
}

// ---- Instructions, whose code is the low half of their first word ----

inline constexpr std::uint16_t kChannelFlagInstruction = 0xFF01;

}  // namespace norvalib::tervalon
