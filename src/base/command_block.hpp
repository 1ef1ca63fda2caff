#pragma once

#include <array>

#include "base/can.hpp"

namespace norvalib {

enum CommandCode : std::uint32_t {
  CmdOpen = 1,
  CmdSetBaudrate,
  CmdClose,
  CmdSetTxDelay,
  CmdDownload,
  CmdInstruction,
  CmdCheckBaudrate,
  CmdCheckHardware,
  CmdReserved9,
  CmdReserved10,
  CmdFlashDevice,
  CmdReadEeprom,
  CmdWriteEeprom,
  CmdGetCanLevel,
  CmdGetCanLevelMode1,
  CmdSetTxTimeout,
  CmdGetHWSerialNumber,
  CmdEnableCanLevelHist,
  CmdSetBridgeFilter,
  CmdClearBridgeFilter,
  CmdBlinkLED,
  CmdBufferStart,
  CmdBufferStop,
  CmdBufferSetComment,
  CmdBufferGetComment,
  CmdSetSkip,
  CmdInstruction2,
  CmdSetBaudrateLogging,
  CmdGetBaudrateLogging,
  CmdSetWlanParameter,
  CmdGetWlanParameter,
  CmdSetLiveTraceFilter,
  CmdGetLiveTraceFilter,
  CmdGetLoggingInformation,
  CmdSetLoggingConf,
  CmdStartLogging,
  CmdStopLogging,
  CmdDeleteLogging,
  CmdReplayLogging,
  CmdSetLoggingMarker,
  CmdReadEel,
  CmdFlush,
};
static_assert(CmdFlush == 42);

/// The argument of CmdFlush for a flush without a time limit.
inline constexpr std::uint32_t kNoFlushDeadline = 0xFFFFFFFF;

using InstructionBlock = std::array<std::uint32_t, CanInstructionWords>;

/// A command and its answer. Sender and dispatcher each work on a copy of their own; the one in the
/// shared section is touched only under the command mutex.
struct CommandBlock {
  Slot CmdHandleSlot;
  Net CmdNet;
  CommandCode CmdCode;
  std::uint32_t CmdArg1;
  std::uint32_t CmdArg2;
  std::uint32_t CmdPortSelector;
  InstructionBlock CmdBlock;
  std::uint64_t CmdOutU64;
  double CmdOutDouble;
  std::array<char, 261> CmdFileName;
  std::array<std::uint8_t, 2051> CmdData;
  Result CmdResult;
  std::array<char, 384> CmdText;
  std::array<char16_t, 1026> CmdWideText;
};

}  // namespace norvalib
