#pragma once

#include <optional>

#include "devices/cards/card_support.hpp"

// What the two drivers of the EG20T expect.

namespace norvalib::eg20t {

// ---- The CAN controller ----

inline constexpr Guid kCanInterface = {
    0x875D7E44, 0x2133, 0x45BD, {0x88, 0xF1, 0x31, 0xB4, 0x0C, 0x1B, 0xCF, 0x60}};

inline constexpr std::uint32_t Eg20tIoctlSetBitrate = 0x9C42201C;
inline constexpr std::uint32_t Eg20tIoctlReadStatus = 0x9C42204C;
inline constexpr std::uint32_t Eg20tIoctlReadFrame = 0x9C422074;
inline constexpr std::uint32_t Eg20tIoctlWriteFrame = 0x9C422078;

struct Step {
  std::uint32_t code;
  Bytes input;
  Millis pause{};  ///< After the control.
};

inline constexpr auto kOn = ControlWords(1);
inline constexpr auto kLastStartInput = ControlWords(1, 0xFFFF, 1, 0, 0, 1, 0, 0);

inline constexpr std::array<Step, 7> kStartSequence = {{{0x9C422000},
                                                        {0x9C422024},
                                                        {0x9C42207C},
                                                        {0x9C42205C, kOn},
                                                        {0x9C422050, kOn},
                                                        {0x9C422068, kOn},
                                                        {0x9C422010, kLastStartInput}}};

/// Refers to `code`.
constexpr std::array<Step, 4> BitrateSequence(Bytes code) {
  return {{{0x9C422008, {}, 100ms},
           {0x9C422030, {}, 30ms},
           {Eg20tIoctlSetBitrate, code, 30ms},
           {0x9C422004, {}, 100ms}}};
}

/// The controller has no 100 kbit/s and takes no timing word.
constexpr std::optional<std::uint32_t> BitrateCodeOf(std::int32_t baud) {
  constexpr std::array<std::uint32_t, 8> kCodes = {7, 6, 5, 4, 3, 0, 2, 1};
  const auto index = static_cast<std::uint32_t>(baud);
  if (index >= kCodes.size() || baud == CanBaud100k) return std::nullopt;
  return kCodes[index];
}

using Eg20tFrame = std::array<std::uint8_t, 20>;

inline constexpr std::size_t kExtendedAt = 0;
inline constexpr std::size_t kIdentifierAt = 4;
inline constexpr std::size_t kLengthAt = 8;
inline constexpr std::size_t kDataAt = 10;
inline constexpr std::size_t kRemoteAt = 18;
inline constexpr std::uint8_t kLengthMask = 0x0F;

constexpr Eg20tFrame EncodeFrame(CanMessage frame) {
  frame.length &= kLengthMask;
  Eg20tFrame record{};
  record[kExtendedAt] = IsSentExtended(frame);
  StoreLittle<std::uint32_t>(record, kIdentifierAt, frame.id);
  record[kLengthAt] = static_cast<std::uint8_t>(DataOf(frame).size());
  std::ranges::copy(DataOf(frame), record.begin() + kDataAt);
  record[kRemoteAt] = IsRemote(frame);
  return record;
}

constexpr CanMessage DecodeFrame(const Eg20tFrame& record, std::uint32_t timestamp) {
  CanMessage frame{.id = LoadLittle<std::uint32_t>(record, kIdentifierAt),
                   .rtr = LoadLittle<std::uint16_t>(record, kRemoteAt) != 0,
                   .timestamp = timestamp};
  if (LoadLittle<std::uint16_t>(record, kExtendedAt) != 0) frame.type = CanTypeExtended;
  TakeData(frame, record[kLengthAt] & kLengthMask, &record[kDataAt]);
  return frame;
}

// ---- The digital inputs and outputs ----

inline constexpr Guid kIoInterface = {
    0x0D326AB9, 0x4298, 0x4394, {0x97, 0xE8, 0xB1, 0x9D, 0xFF, 0xC4, 0x09, 0x58}};

inline constexpr std::uint32_t Eg20tIoctlConfigurePins = 0x9C402008;
inline constexpr std::uint32_t Eg20tIoctlWriteOutputs = 0x9C40200C;
inline constexpr std::uint32_t Eg20tIoctlReadInputs = 0x9C402010;

inline constexpr std::uint32_t kInputPins = 0x0F;
inline constexpr std::uint32_t kOutputPins = 0xF0;
inline constexpr int kFirstOutputPin = 4;

using Eg20tIoRequest = std::array<std::uint8_t, 24>;

constexpr Eg20tIoRequest IoRequest(std::uint32_t pins, bool value) {
  return ControlWords(0, pins, value, 0, 0, 0);
}

/// The inputs are active when they are low.
constexpr std::uint32_t ActiveInputs(const Eg20tIoRequest& reply) {
  return ~LoadLittle<std::uint32_t>(reply, kWordSize) & kInputPins;
}

}  // namespace norvalib::eg20t
