#pragma once

#include <optional>

#include "devices/cards/card_support.hpp"

// The blocks that the TOLVA card takes and gives. It calls its channels 1 and 2.

namespace norvalib::tolva {

using TolvaBlock = std::array<std::uint8_t, 16>;

// ---- From the host ----

inline constexpr std::uint8_t kFirmwareCommand = 0x20;
inline constexpr std::uint8_t kConfigureCommand = 0x30;
inline constexpr std::uint8_t kStandardFrameCommand = 0x44;
inline constexpr std::uint8_t kExtendedFrameCommand = 0x45;
inline constexpr std::uint8_t kBusOnCommand = 0x90;

inline constexpr TolvaBlock kAskVersion = {kFirmwareCommand, 0};
inline constexpr TolvaBlock kAfterVersion = {kFirmwareCommand, 16};

constexpr std::uint8_t CardChannel(Channel channel) { return channel == 0 ? 1 : 2; }

/// The blocks that put a channel on the bus, in their order. The card answers all but `finish`.
struct ChannelSetup {
  TolvaBlock begin, timing, finish, bus_on;
};

constexpr ChannelSetup SetupOf(Channel channel, std::uint16_t timing) {
  const std::uint8_t number = CardChannel(channel);
  const auto btr0 = std::uint8_t(timing >> 8);
  const auto btr1 = std::uint8_t(timing);
  return {.begin = {kConfigureCommand, std::uint8_t(number + 2)},
          .timing = {kConfigureCommand, number, 0, 0, 0, 0, btr0, btr1, 0, 0, 0, 0, 0xFF, 0xE0},
          .finish = {kConfigureCommand, std::uint8_t(number == 1 ? 11 : 13)},
          .bus_on = {kBusOnCommand, number, 1}};
}

constexpr TolvaBlock TransmitDelayBlock(Channel channel, std::uint32_t delay) {
  return {kConfigureCommand, std::uint8_t(64 + channel), std::uint8_t(delay)};
}

constexpr TolvaBlock EncodeFrame(const CanMessage& frame, Channel channel) {
  constexpr std::uint8_t kRemote = 0x10;
  TolvaBlock block = {IsExtended(frame) ? kExtendedFrameCommand : kStandardFrameCommand,
                      CardChannel(channel),
                      std::uint8_t(DataOf(frame).size() | (IsRemote(frame) ? kRemote : 0))};
  StoreLittle<std::uint32_t>(block, 3, frame.id);
  std::ranges::copy(frame.data, block.begin() + 7);
  return block;
}

// ---- From the card ----

constexpr bool IsResetAnswer(const TolvaBlock& block) {
  constexpr std::string_view kText = "***[RESET]**";
  return std::equal(kText.begin(), kText.end(), block.begin());
}

constexpr std::uint16_t VersionIn(const TolvaBlock& block) {
  return LoadBig<std::uint16_t>(block, 5);
}

/// What the data port gives when no card answers.
inline constexpr std::uint8_t kFloatingBus = 0xFF;

/// The controller's registers when the block is a copy of them, else none.
constexpr Bytes RegistersIn(const TolvaBlock& block) {
  return block[0] == 0x60 && block[1] == 16 ? Bytes(block).subspan(2) : Bytes();
}

struct ReceivedFrame {
  Channel channel;
  CanMessage frame;  ///< Its timestamp is the card's: milliseconds, in 19 bits.
};

/// Empty for any other block. Only an echo says whether it is a remote frame.
constexpr std::optional<ReceivedFrame> DecodeFrame(const TolvaBlock& block) {
  constexpr std::uint8_t kStandardKind = 0x70, kExtendedKind = 0xC0;
  constexpr std::uint8_t kChannelBit = 0x01, kEchoBit = 0x02, kRemoteBit = 0x08;
  const int kind = block[0] & ~(kChannelBit | kEchoBit);
  if (kind != kStandardKind && kind != kExtendedKind) return std::nullopt;

  CanMessage frame{.id = LoadLittle<std::uint16_t>(block, 1),
                   .timestamp = LoadLittle<std::uint32_t>(block, 12) >> 8 & 0x7FFFF};
  if (kind == kExtendedKind) {
    frame.id = LoadLittle<std::uint32_t>(block, 1);
    frame.type = CanTypeExtended;
  }
  if (block[0] & kEchoBit) {
    frame.type |= CanTypeEcho;
    frame.rtr = (block[15] & kRemoteBit) != 0;
  }
  TakeData(frame, block[15] >> 4, &block[5]);
  return ReceivedFrame{Channel(block[0] & kChannelBit), frame};
}

struct StateReport {
  Channel channel;
  std::uint32_t flags = 0;  ///< For NetErrorFlags.
};

/// Empty for a block that is neither a bus state nor an error report.
constexpr std::optional<StateReport> DecodeReport(const TolvaBlock& block) {
  constexpr std::uint8_t kFirstBusStateKind = 0x80, kErrorKind = 0x82;
  constexpr std::uint8_t kEventState = 6, kOverflowBit = 0x10;
  constexpr std::array<std::uint32_t, 4> kFlagOfErrorBit = {CanStatusOverrun, CanStatusBusError,
                                                            kControllerEventFlag, CanStatusBusOff};
  if (block[0] < kFirstBusStateKind || block[0] > kErrorKind) return std::nullopt;

  StateReport report{.channel = block[1] == CardChannel(0) ? 0u : 1u};
  if (block[0] == kErrorKind) {
    for (std::size_t bit = 0; bit < kFlagOfErrorBit.size(); ++bit) {
      if (block[2] >> bit & 1) report.flags |= kFlagOfErrorBit[bit];
    }
  } else {
    if (block[2] == kEventState) report.flags |= kControllerEventFlag;
    if (block[2] & kOverflowBit) report.flags |= CanStatusOverflow;
  }
  return report;
}

}  // namespace norvalib::tolva
