#include "devices/usb/command_protocol.hpp"

namespace norvalib::usb {
namespace {

struct Rule {
  std::uint8_t code;
  std::uint32_t polls;
  ReplyUse use;
};

constexpr Rule kRules[] = {
    {DravusCmdSetTiming, 0, ReplyUse::NotAwaited},
    {DravusCmdSetTiming2, 500, ReplyUse::Tested},
    {DravusCmdVersion, 100, ReplyUse::VersionText},
    {DravusCmdStoreWrite, 400, ReplyUse::Tested},
    {DravusCmdEepromQuery, 100, ReplyUse::Copied},
    {DravusCmdEepromWrite, 300, ReplyUse::Tested},
    {DravusCmdEepromRead, 100, ReplyUse::Copied},
    {DravusCmdFrameDefine, 100, ReplyUse::Tested},
    {DravusCmdFrameData, 100, ReplyUse::Tested},
    {DravusCmdFrameTimed, 200, ReplyUse::Tested},
    {DravusCmdFrameId, 200, ReplyUse::Tested},
    {DravusCmdSetTxTimeout, 100, ReplyUse::Tested},
    {DravusCmdStart, 500, ReplyUse::Copied},
    {DravusCmdJumpToApplication, 100, ReplyUse::Copied},
    {DravusCmdAreaWrite, 300, ReplyUse::Tested},
    {DravusCmdAreaRead, 100, ReplyUse::Copied},
    {DravusCmdBusloadBitrate, 200, ReplyUse::Copied},
    {DravusCmdBusLevel, 100, ReplyUse::Levels},
    {181, 100, ReplyUse::Copied},
    {182, 100, ReplyUse::Copied},
    {DravusCmdExtended, 100, ReplyUse::Copied},
    {DravusCmdKLine, 5000, ReplyUse::Copied},
    {DravusInstrArea5Write, 300, ReplyUse::Tested},
    {DravusInstrArea5Read, 100, ReplyUse::Copied},
    {DravusCmdStop, 100, ReplyUse::CodeOnly},
    {254, 100, ReplyUse::Copied},
};
constexpr std::uint32_t kLateReplyPolls = 700;

struct Area {
  std::uint8_t number;
  std::uint32_t size;
};
constexpr Area kArea4{4, 104};
constexpr Area kArea5{5, 64};

/// The words of the instructions that describe a frame.
enum FrameWord { kId = 1, kKind = 2, kLength = 3, kData = 4, kFlagA = 12, kFlagB = 13, kTime = 14 };

DravusCommand EncodeFrameCommand(DravusCode code, InstructionBlock& block) {
  constexpr std::uint8_t kKindBit = 4;
  DravusCommand command = {code};
  StoreBig<std::uint32_t>(command, 2, block[kId]);
  if (code != DravusCmdFrameId) std::copy_n(&block[kData], kMaxDataLength, &command[6]);

  const std::uint8_t flags = (block[kFlagA] & 1) | (block[kFlagB] & 1) << 1;
  if (code == DravusCmdFrameTimed) {
    command[1] = block[kLength] << 4 | flags | (block[kKind] == 1 ? kKindBit : 0);
    StoreBig<std::uint16_t>(command, 14, block[kTime]);
    return command;
  }
  command[1] = block[kKind] != 0 ? kKindBit : 0;
  if (code == DravusCmdFrameDefine) {
    block[kLength] = std::min<std::uint32_t>(block[kLength], kMaxDataLength);
    command[1] |= flags;
    command[15] = block[kLength];
  }
  return command;
}

std::optional<DravusCommand> EncodeAreaCommand(DravusCode code, Area area,
                                               const InstructionBlock& block) {
  const std::uint32_t offset = block[2], length = block[3];
  if (offset >= area.size || length > kMaxPieceSize || offset + length > area.size) return {};
  DravusCommand command = CommandOf(block);
  command[0] = code;
  command[1] = area.number;
  return command;
}

std::optional<DravusCommand> EncodeCommand(InstructionBlock& block) {
  DravusCommand command = CommandOf(block);
  switch (const auto code = static_cast<DravusCode>(command[0])) {
    case DravusCmdVersion: command[0] = DravusCmdJumpToApplication; return command;
    case DravusCmdEepromWrite:
    case DravusCmdEepromRead:
      return block[3] <= kMaxPieceSize ? std::optional(command) : std::nullopt;
    case DravusCmdFrameDefine:
    case DravusCmdFrameData:
    case DravusCmdFrameTimed:
    case DravusCmdFrameId: return EncodeFrameCommand(code, block);
    case DravusCmdAreaWrite:
    case DravusCmdAreaRead: return EncodeAreaCommand(code, kArea4, block);
    case DravusInstrArea5Write: return EncodeAreaCommand(DravusCmdAreaWrite, kArea5, block);
    case DravusInstrArea5Read: return EncodeAreaCommand(DravusCmdAreaRead, kArea5, block);
    default: return command;
  }
}

/// An acceptance code of zeros, then a mask of ones.
DravusCommand WithOpenFilter(DravusCommand command) {
  StoreBig<std::uint32_t>(command, 12, UINT32_MAX);
  return command;
}

}  // namespace

std::uint32_t PollsFor(DravusCode code) {
  return std::ranges::find(kRules, code, &Rule::code)->polls;
}

DravusCommand CommandOf(const InstructionBlock& block) {
  DravusCommand command;
  std::ranges::copy(block, command.begin());
  return command;
}

std::optional<Request> EncodeInstruction(InstructionBlock& block) {
  const Rule* rule = std::ranges::find(kRules, static_cast<std::uint8_t>(block[0]), &Rule::code);
  const auto command = rule != std::end(kRules) ? EncodeCommand(block) : std::nullopt;
  if (!command) return std::nullopt;
  const bool late = rule->code == DravusCmdExtended && (*command)[1] == kSubAnsweredLate;
  return Request{*command, late ? kLateReplyPolls : rule->polls, rule->use};
}

bool DecodeReply(const DravusReply& reply, ReplyUse use, InstructionBlock& block) {
  switch (use) {
    case ReplyUse::NotAwaited: break;
    case ReplyUse::Tested: return reply[1] == kAccepted;
    case ReplyUse::Copied: std::ranges::copy(reply, block.begin()); break;
    case ReplyUse::CodeOnly: block[0] = reply[0]; break;
    case ReplyUse::Levels:
      block[0] = reply[0];
      block[1] = LoadBig<std::uint16_t>(reply, 2);
      block[2] = LoadBig<std::uint16_t>(reply, 4);
      block[3] = LoadBig<std::uint16_t>(reply, 12);
      block[4] = LoadBig<std::uint16_t>(reply, 14);
      break;
    case ReplyUse::VersionText:
      block = {block[0], 0,        0,        'V',       reply[4], reply[5],  '.',
               reply[7], reply[8], reply[9], reply[10], '.',      reply[12], reply[13]};
      break;
  }
  return true;
}

std::uint32_t FirmwareWordOf(const InstructionBlock& reply) {
  return reply[4] << 24 | reply[5] << 16 | reply[7] << 8 | reply[8];
}

bool ReportsSpecialFirmware(const InstructionBlock& reply) {
  return reply[9] == '0' && reply[10] == '1';
}

DravusCommand EncodeEepromCommand(DravusCode code, std::uint16_t address, std::uint8_t length) {
  DravusCommand command = {code, 0, 0, length};
  StoreBig<std::uint16_t>(command, 1, address);
  return command;
}

DravusCommand EncodeKLineOpen(std::uint8_t channel, std::uint32_t baud) {
  DravusCommand command = {DravusCmdKLine, kKLineOpen, channel};
  StoreLittle<std::uint32_t>(command, 3, baud & 0xFFFFFF);
  command[7] = baud >> 29 & 1;
  return command;
}

TimingCommands EncodeFirstGenerationTiming(std::uint8_t port, const BitTiming& timing) {
  return {WithOpenFilter({DravusCmdSetTiming, 0, timing.options, port, 0,
                          static_cast<std::uint8_t>(timing.prescaler),
                          static_cast<std::uint8_t>(timing.timing), 1}),
          WithOpenFilter({DravusCmdSetTiming2, 0, 0, port})};
}

TimingCommands EncodeSecondGenerationTiming(std::uint8_t port, const BitTiming& timing) {
  DravusCommand first = {DravusCmdSetTiming, 0, timing.options, port};
  StoreLittle<std::uint16_t>(first, 5, timing.prescaler);
  StoreLittle<std::uint16_t>(first, 7, timing.timing);
  return {first, WithOpenFilter({DravusCmdSetTiming2, 0, 0, port})};
}

}  // namespace norvalib::usb
