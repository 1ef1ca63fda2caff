#pragma once

#include "devices/cards/tervalon_rings.hpp"

// The memory of the second generation, its bit timing and its receive entries.

namespace norvalib::tervalon::v2 {

inline constexpr MemoryLayout kLayout = {.origin = 0,
                                         .narrow_transmit_indexes = false,
                                         .verifies_entries = true,
                                         .receive_write_mask = 0xFFF0};

// ---- Words of the whole card ----

inline constexpr std::size_t kReadyWord = 0x08;
inline constexpr std::size_t kFpgaVersionWord = 0x0C;
inline constexpr std::size_t kLevelEnableWord = 0xF0;
inline constexpr std::size_t kChannelStartWord = 0xF8;
inline constexpr std::array<std::size_t, kCardChannels> kBridgeTable = {0x4000, 0x4200};
inline constexpr std::size_t kFirmwareRegisterWord = 0x5000;
inline constexpr std::size_t kLifeCounterWord = 0x5100;
inline constexpr std::size_t kPositionWord = 0x5108;

/// Reading it takes the card's interrupt back.
inline constexpr std::size_t kInterruptAcknowledgeWord = 0x7FF8;

// ---- The semaphores, which follow the plain memory ----

inline constexpr std::size_t kPlainMemorySize = 0x8000;

enum class TervalonV2Semaphore : std::size_t {
  FirstBlock = 0,
  FirstReceiveRing = 4,
  FirstTransmitRing = 8,
  SecondBlock = 12,
  SecondReceiveRing = 16,
  SecondTransmitRing = 20,
  MemoryWindow = 24,

  // While the loader runs.
  MailboxControl = 0,
  MailboxReply = 4,
  MailboxRequest = 8,
};

inline constexpr std::size_t kMemorySize = kPlainMemorySize + 28;

constexpr TervalonV2Semaphore BlockSemaphore(Channel channel) {
  return channel == 1 ? TervalonV2Semaphore::SecondBlock : TervalonV2Semaphore::FirstBlock;
}

// ---- The loader's mailbox, where the first channel's indexes are later ----

inline constexpr std::size_t kRequestOffsetWord = 0x100;
inline constexpr std::size_t kRequestStateWord = 0x108;
inline constexpr std::size_t kLoaderControlWord = 0x10C;
inline constexpr std::size_t kReplyOffsetWord = 0x110;
inline constexpr std::size_t kReplyStateWord = 0x118;
inline constexpr std::size_t kLoaderStatusWord = 0x11C;
inline constexpr std::size_t kMailboxEnd = 0x120;

inline constexpr std::uint32_t kStartApplication = 0x31;
inline constexpr std::uint32_t kBeginDownload = 0x21000000;

// ---- What this generation adds to a channel's block ----

inline constexpr std::size_t kTimingWord = 0x04;
inline constexpr std::array<std::size_t, 2> kOverflowCounterWords = {0x28, 0x2C};
inline constexpr std::uint32_t kReloadBridgeTable = 0x10;

/// In the upper half of the control word, where the first generation has its timing.
inline constexpr std::uint32_t kTimingIsElsewhere = 0x10000;

constexpr bool ShowsBusErrors(std::uint32_t state_word) { return (state_word >> 4 & 3) == 2; }

// ---- Bit timing ----

inline constexpr std::uint32_t kTimingMark = 0x100;

inline constexpr TimingTable kTimings = {{{0x04BA0007, 0x118},
                                          {0x04BF0007, 0x15E},
                                          {0x09BA0007, 0x230},
                                          {0x18B90004, 0x460},
                                          {0x31B90004, 0x8C0},
                                          {0x31BA0007, 0xAF0},
                                          {0x63BA0007, 0x15E0},
                                          {0xF9BA0007, 0x36B0}}};

/// From the first generation's form. This controller's clock is five times as fast, and it splits
/// the time before the sample point in two.
constexpr BitTiming ConvertBitTiming(BitTiming old) {
  const std::uint32_t prescaler = old.word & 0x3F;
  const std::uint32_t jump_width = old.word >> 6 & 3;
  const std::uint32_t before_sample = (old.word >> 8 & 0xF) + 1;
  const std::uint32_t after_sample = old.word >> 12 & 7;
  const std::uint32_t phase = before_sample / 2;
  return {(5 * prescaler + 4) << 24 |
              (jump_width << 6 | ((phase - 1) & 7) << 3 | after_sample) << 16 | kTimingMark |
              ((before_sample - phase - 1) & 7),
          (old.second_word + 1) * 10};
}

constexpr BitTiming TimingOf(std::int32_t baud) {
  if (IsUserTiming(baud)) return ConvertBitTiming(UserTimingOf(baud));
  const BitTiming timing = kTimings[BaudIndexOf(baud)];
  return {timing.word | kTimingMark, timing.second_word};
}

// ---- Receive entries ----

/// The voltages of the two bus lines, in tenths of a volt. They may lie beyond the histograms.
struct LevelSample {
  std::uint32_t first, second;
};

constexpr std::optional<LevelSample> DecodeLevelSample(const C167RingEntry& entry) {
  constexpr std::uint8_t kSampleMark = 0x31;
  constexpr std::uint32_t kFullScale = 2047, kFullScaleTenths = 50;
  if (entry.back() != kSampleMark) return std::nullopt;
  const auto rounded = [&](std::size_t at) {
    return (LoadLittle<std::uint16_t>(entry, at) * kFullScaleTenths + kFullScale / 2) / kFullScale;
  };
  return LevelSample{rounded(0), rounded(2)};
}

/// A frame, an echo or an error frame.
constexpr CanMessage DecodeFrame(const C167RingEntry& entry) {
  constexpr std::uint8_t kEchoBit = 0x02;
  CanMessage frame{.type = CanTypeError};
  if (LoadLittle<std::uint32_t>(entry) != UINT32_MAX) {
    frame = DecodeCommonFields(entry);
    frame.rtr = (entry[kConfigurationAt] & kDirectionBit) == 0;
    if (entry[kConfigurationAt] & kEchoBit) frame.type |= CanTypeEcho;
  }
  frame.timestamp = LoadLittle<std::uint16_t>(entry, 13);
  return frame;
}

}  // namespace norvalib::tervalon::v2
