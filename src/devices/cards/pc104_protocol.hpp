#pragma once

#include <optional>

#include "core/bit_timing.hpp"
#include "devices/cards/card_support.hpp"

// What the PC/104 card and its driver say and expect.

namespace norvalib::pc104 {

// ---- The driver ----

inline constexpr char kDriverPath[] = "\\\\.\\PC104CAN";
inline constexpr std::uint32_t kDriverVersion = 0x0201;

inline constexpr std::uint32_t Pc104IoctlGetVersion = 0x9C402000;
inline constexpr std::uint32_t Pc104IoctlGetCardCount = 0x9C402004;
inline constexpr std::uint32_t Pc104IoctlMapCard = 0x9C402008;
inline constexpr std::uint32_t Pc104IoctlRegisterEvent = 0x9C40200C;
inline constexpr std::uint32_t Pc104IoctlReadSync = 0x9C402010;

/// A card's counter and the driver's host time, taken at one moment.
struct SyncSample {
  std::uint32_t counter;
  std::uint64_t host_time;
};

using SyncReply = std::array<std::uint8_t, 32>;

/// `card` is 1 or 2.
constexpr SyncSample SyncSampleOf(const SyncReply& reply, std::uint32_t card) {
  const std::size_t entry = (card - 1) * reply.size() / 2;
  return {LoadLittle<std::uint32_t>(reply, entry), LoadLittle<std::uint64_t>(reply, entry + 8)};
}

/// From the card's counter of 4 µs ticks to units of 100 µs.
constexpr std::uint32_t TimeOf(std::uint64_t wraps, std::uint32_t counter) {
  return static_cast<std::uint32_t>((wraps << 32 | counter) / 25);
}

// ---- The window ----

inline constexpr std::size_t kStatusPort = 0;
inline constexpr std::size_t kReadPort = 2;
inline constexpr std::size_t kWritePort = 4;
inline constexpr std::array<std::size_t, 2> kResetPorts = {6, 8};
inline constexpr std::size_t kWindowSize = 10;

inline constexpr std::uint16_t kStatusOverflow = 0x0100;
inline constexpr std::uint16_t kStatusHasData = 0x3000;  ///< Both bits.
inline constexpr std::uint16_t kStatusAccepts = 0xC000;  ///< Both bits.
inline constexpr std::array<std::uint16_t, kCardChannels> kStatusChannelBusy = {0x0200, 0x0800};

/// The most frames that fit once the card accepts words.
inline constexpr std::size_t kTransmitBatch = 28;

// ---- Identification ----

inline constexpr std::string_view kSignature = "VmK_PC104CAN";
inline constexpr std::uint32_t kCardVersion = 0x0133;

/// From one ASCII digit and from two, to major * 256 + minor in BCD.
constexpr std::uint32_t VersionOf(std::uint16_t major, std::uint16_t minor) {
  const auto digit = [](unsigned letter) { return std::uint8_t(letter - '0'); };
  return digit(major) << 8 | std::uint8_t(digit(minor) << 4 | digit(minor >> 8));
}

// ---- From the host ----

using Pc104Frame = std::array<std::uint16_t, 9>;

inline constexpr Pc104Frame kIdentifyCommand = {0x2600};
inline constexpr Pc104Frame kAcknowledgeOverflowCommand = {0xC200};

inline constexpr std::array<std::uint16_t, 10> kTimings = {0x017F, 0,      0x037F, 0x1814, 0x3114,
                                                           0x137F, 0x277F, 0,      0,      0};

constexpr std::optional<std::uint16_t> TimingOfIndex(std::uint32_t index) {
  return index < kTimings.size() ? std::optional(kTimings[index]) : std::nullopt;
}

constexpr std::optional<std::uint16_t> TimingOf(std::int32_t baud) {
  const std::uint16_t low_half = TimingWordOf(baud);
  return IsUserTiming(baud) ? low_half : TimingOfIndex(low_half);
}

/// Bits 30 and 29 of the bit-rate value are options of the card's.
constexpr std::array<Pc104Frame, 4> SetupCommands(Channel channel, std::int32_t baud,
                                                  std::uint16_t timing) {
  const unsigned options = (baud & 1 << 30 ? 2 : 0) | (baud & 1 << 29 ? 4 : 0);
  return {{{std::uint16_t(0x1000 | options | channel), timing, 0x0100},
           {0x1100, 0, 0, 0xFFFF, 0xFFFF},
           {0x1200, 0, 0, 0xFFFF, 0xFFFF},
           {0x1301}}};
}

inline constexpr std::uint16_t kExtendedBit = 0x0100;
inline constexpr std::uint16_t kRemoteBit = 0x0200;
inline constexpr std::size_t kFirstDataWord = 3;

constexpr Pc104Frame EncodeFrame(const CanMessage& frame, Channel channel) {
  const unsigned kind = (IsExtended(frame) ? kExtendedBit : 0) | (IsRemote(frame) ? kRemoteBit : 0);
  Pc104Frame words = {std::uint16_t(kind | channel), std::uint16_t(frame.id >> 16),
                      std::uint16_t(frame.id)};
  for (std::size_t i = 0; i < kMaxDataLength / 2; ++i) {
    words[kFirstDataWord + i] = LoadBig<std::uint16_t>(frame.data, 2 * i);
  }
  words[7] = std::uint16_t(DataOf(frame).size() << 8);
  return words;
}

// ---- From the card ----

/// Identifiers from here up are the card's events.
inline constexpr std::uint32_t kFirstEvent = 0xC0000000;
inline constexpr std::uint32_t kFlowReleasedEvent = 0xFFFFFFFA;
inline constexpr std::uint32_t kDownloadAnswerEvent = 0xFFFFFFFC;
inline constexpr std::uint32_t kCounterWrapEvent = 0xFFFFFFFD;
inline constexpr std::uint32_t kCardReadyEvent = 0xFFFFFFFE;
inline constexpr std::uint32_t kControllerEvent = 0xFFFFFFFF;

constexpr std::uint32_t IdentifierOf(const Pc104Frame& words) {
  return std::uint32_t{words[1]} << 16 | words[2];
}

constexpr Channel SourceOf(const Pc104Frame& words) { return words[0] >> 12 & 1; }

constexpr std::uint32_t TimestampOf(const Pc104Frame& words, std::uint64_t wraps) {
  return TimeOf(wraps, std::uint32_t{words[8]} << 16 | (words[0] & 0xFF) << 8 | (words[7] & 0xFF));
}

/// What every port gives when no card answers.
inline constexpr std::uint16_t kFloatingWord = 0xFFFF;

constexpr bool IsFloatingBus(const Pc104Frame& words) {
  return std::ranges::all_of(words, [](std::uint16_t word) { return word == kFloatingWord; });
}

/// For an identifier below kFirstEvent. A length above 8 gives 0.
constexpr CanMessage DecodeFrame(const Pc104Frame& words, std::uint64_t wraps) {
  constexpr std::uint32_t kEchoBit = 0x80000000;
  const std::uint8_t length = words[7] >> 8 & 0x0F;
  CanMessage frame{.id = IdentifierOf(words) & ~kFirstEvent,
                   .length = length <= kMaxDataLength ? length : std::uint8_t{0},
                   .rtr = (words[0] & kRemoteBit) != 0,
                   .timestamp = TimestampOf(words, wraps)};
  if (words[0] & kExtendedBit) frame.type |= CanTypeExtended;
  if (IdentifierOf(words) & kEchoBit) frame.type |= CanTypeEcho;
  for (std::size_t i = 0; i < kMaxDataLength / 2; ++i) {
    StoreBig<std::uint16_t>(frame.data, 2 * i, words[kFirstDataWord + i]);
  }
  return frame;
}

struct ControllerReport {
  bool error_frame, bus_off, bus_error;
  std::uint16_t error_word;  ///< Of an error frame.
};

constexpr ControllerReport DecodeControllerEvent(const Pc104Frame& words) {
  return {.error_frame = words[3] == 0 && words[4] == 0,
          .bus_off = (words[3] & 0x04) != 0,
          .bus_error = (words[4] & 0x12) != 0,
          .error_word = words[5]};
}

}  // namespace norvalib::pc104
