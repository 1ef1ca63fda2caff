#pragma once

#include <optional>

#include "base/byte_order.hpp"
#include "base/command_block.hpp"

// What travels on the two command pipes, and how an application's instruction becomes a command.

namespace norvalib::usb {

/// A code and its parameters. The reply begins with the same code.
using DravusCommand = std::array<std::uint8_t, 16>;
using DravusReply = std::array<std::uint8_t, 16>;

enum DravusCode : std::uint8_t {
  DravusCmdSetTiming = 16,
  DravusCmdSetTiming2 = 17,
  DravusCmdStoreWrite = 80,
  DravusCmdEepromQuery = 81,
  DravusCmdEepromWrite = 82,
  DravusCmdEepromRead = 83,
  DravusCmdFrameDefine = 96,
  DravusCmdFrameData = 97,
  DravusCmdFrameTimed = 98,
  DravusCmdFrameId = 99,
  DravusCmdSetTxTimeout = 101,
  DravusCmdStart = 128,
  DravusCmdJumpToApplication = 176,
  DravusCmdAreaWrite = 177,
  DravusCmdAreaRead = 178,
  DravusCmdBusloadBitrate = 179,
  DravusCmdBusLevel = 180,
  DravusCmdExtended = 183,
  DravusCmdKLine = 184,
  DravusCmdStop = 253,

  // Instructions that the host answers, or turns into one of the commands above.
  DravusCmdVersion = 37,
  DravusInstrParamRequest = 102,
  DravusInstrParamAnswer = 103,
  DravusCmdCounters = 129,
  DravusInstrTimeExtension = 144,
  DravusInstrSpecialFirmware = 145,
  DravusInstrStatusBytes = 192,
  DravusInstrBusloadSnapshot = 193,
  DravusInstrArea5Write = 209,
  DravusInstrArea5Read = 210,
};

/// Byte 1 of DravusCmdExtended.
enum ExtendedCode : std::uint8_t {
  kSubEchoOptions = 1,
  kSubOptionFlags = 2,
  kSubFlowControlData = 4,
  kSubFlowControlMode = 5,
  kSubFlowControlFlag = 6,
  kSubLevelSampling = 9,
  kSubBlinkLed = 10,
  kSubFirstStartUp = 11,
  kSubSecondStartUp = 12,
  kSubEnterBootLoader = 16,
  kSubAnsweredLate = 0xAA,
};

/// Byte 2 of kSubOptionFlags, with both flags set.
inline constexpr std::uint8_t kOptionFlags = 0x03;

/// Byte 1 of DravusCmdKLine.
enum KLineCode : std::uint8_t { kKLineOpen = 0, kKLineClose = 1 };

enum class DravusResetRequest : std::uint8_t { Soft = 0xFC, Hard = 0xFE };

inline constexpr std::uint8_t kStatusReportCode = 0xA0;

/// Byte 1 of a reply.
inline constexpr std::uint8_t kAccepted = 0xFF;

/// The most data bytes of an EEPROM or area command, and where they lie in it or its reply.
inline constexpr std::size_t kMaxPieceSize = 8;
inline constexpr std::size_t kPieceOffset = 4;

/// Of the readings in the reply to DravusCmdBusLevel.
inline constexpr double kVoltsPerLevelStep = 0.00978;

/// What becomes of a reply.
enum class ReplyUse { NotAwaited, Tested, Copied, CodeOnly, Levels, VersionText };

/// How long most replies may take, in polls of a millisecond.
inline constexpr std::uint32_t kUsualPolls = 100;

struct Request {
  DravusCommand command;
  std::uint32_t polls;
  ReplyUse use;
};

/// How long the reply to a command of the device may take.
std::uint32_t PollsFor(DravusCode code);

/// The low byte of each word.
DravusCommand CommandOf(const InstructionBlock& block);

/// Empty for an instruction that is no command, and for one whose arguments are out of bounds.
/// Shortens the length in a frame definition to 8.
std::optional<Request> EncodeInstruction(InstructionBlock& block);

/// Gives the reply to the caller of the instruction. False when the device has refused.
bool DecodeReply(const DravusReply& reply, ReplyUse use, InstructionBlock& block);

/// Its low byte is the firmware identifier. Both take the reply to DravusCmdJumpToApplication.
std::uint32_t FirmwareWordOf(const InstructionBlock& reply);
bool ReportsSpecialFirmware(const InstructionBlock& reply);

DravusCommand EncodeEepromCommand(DravusCode code, std::uint16_t address, std::uint8_t length);

DravusCommand EncodeKLineOpen(std::uint8_t channel, std::uint32_t baud);

struct BitTiming {
  std::uint16_t prescaler;
  std::uint16_t timing;
  std::uint8_t options;
};

/// The two option flags of a bit-rate value, as a timing command carries them.
constexpr std::uint8_t TimingOptionsOf(std::int32_t baud) {
  return (baud >> 30 & 1) | (baud >> 28 & 1) << 1;
}

/// The time quanta of a bit, from the byte that holds its two segments.
constexpr std::uint32_t QuantaOf(std::uint8_t segments) {
  return (segments & 0x0F) + (segments >> 4 & 0x07) + 3;
}

/// The pair that sets a channel's bit rate and has it accept every identifier.
using TimingCommands = std::array<DravusCommand, 2>;
TimingCommands EncodeFirstGenerationTiming(std::uint8_t port, const BitTiming& timing);
TimingCommands EncodeSecondGenerationTiming(std::uint8_t port, const BitTiming& timing);

}  // namespace norvalib::usb
