// The dispatcher: from a command to the operation that carries it out.

#include "base/text.hpp"
#include "core/command_data.hpp"
#include "core/hwc.hpp"

namespace norvalib {
namespace {

constexpr Millis kIdlePeriod = 1s;
constexpr std::uint32_t kHighestEepromLevel = 3;

template <class Record>
Result AnswerWithData(cHWC& device, Result (cHWC::*get)(Record&), CommandBlock& command) {
  Record record{};
  const Result result = (device.*get)(record);
  PutData(command, record);
  return result;
}

Result SetWlanParameterAndWipe(cHWC& device, CommandBlock& command) {
  const auto settings = DataAs<st_wlanconf>(command);
  command.CmdData.fill(0);  // The answer must not bring the key back into the section.
  return device.SetWlanParameter(settings);
}

Result AnswerWithLevel(cHWC& device, Channel channel, CommandBlock& command) {
  CanLevel level;
  const std::uint32_t mode = command.CmdCode == CmdGetCanLevel ? 0 : 1;
  const Result result = device.GetCanLevel(mode, channel, command.CmdArg1, level);
  command.CmdOutU64 = std::bit_cast<std::uint64_t>(level.first);
  command.CmdOutDouble = level.second;
  return result;
}

Result AnswerWithSerialNumber(cHWC& device, CommandBlock& command) {
  SerialNumber serial;
  const Result result = device.GetHWSerialNumber(serial);
  command.CmdBlock = {serial.high, serial.low};
  return result;
}

std::string DeviceLogName(const CommandBlock& command) {
  return TextIn(command.CmdFileName).substr(0, kMaxDeviceLogNameLength);
}

std::u16string WideText(const CommandBlock& command) {
  return TextIn(command.CmdWideText).substr(0, kMaxWideTextLength);
}

}  // namespace

void cHWC::DispatchConfigCommand() {
  if (!inbox_->Doorbell().Wait(kIdlePeriod)) return OnIdle();
  inbox_->Doorbell().Reset();
  auto request = inbox_->Take();
  if (!request) return;

  std::optional<Result> result;
  try {
    result = Execute(request->command);
  } catch (const std::exception&) {
    result = ErrGeneral;
  }
  if (result) inbox_->Answer(*request, *result);
}

/// Empty for a command that gets no answer: an unknown one, or one for a net of another device.
std::optional<Result> cHWC::Execute(CommandBlock& command) {
  if (command.CmdHandleSlot >= kSlotCount) return ErrInvalidParameter;
  if (const auto result = ExecuteOnDevice(command)) return result;
  if (DeviceOf(command.CmdNet) != DeviceIndex) return std::nullopt;
  return ExecuteOnChannel(ChannelOf(command.CmdNet), command);
}

std::optional<Result> cHWC::ExecuteOnDevice(CommandBlock& command) {
  InstructionBlock& words = command.CmdBlock;
  switch (command.CmdCode) {
    case CmdInstruction: return ExecuteInstruction(words);
    case CmdCheckBaudrate: return GetBitTiming(static_cast<std::int32_t>(command.CmdArg1));
    case CmdCheckHardware: {
      const std::lock_guard lock(ConfigLock);
      return CheckHardware();
    }
    case CmdReserved9:
    case CmdReserved10: return CanOk;
    case CmdFlashDevice: return FlashDevice(TextIn(command.CmdFileName).substr(0, kMaxPathLength));
    case CmdReadEeprom:
    case CmdWriteEeprom: return AccessEeprom(command);
    case CmdGetHWSerialNumber: return AnswerWithSerialNumber(*this, command);
    case CmdBlinkLED: return BlinkLED(words[0], words[1], words[2]);
    case CmdBufferStop: return recorder_.StopRecording(command.CmdHandleSlot);
    case CmdBufferSetComment: recorder_.SetRecordingComment(WideText(command)); return CanOk;
    case CmdBufferGetComment:
      StoreText(command.CmdWideText, recorder_.GetRecordingComment());
      return CanOk;
    case CmdSetBaudrateLogging: return SetBaudrateLogging(command.CmdArg1);
    case CmdGetBaudrateLogging: return GetBaudrateLogging(command.CmdArg1);
    case CmdSetWlanParameter: return SetWlanParameterAndWipe(*this, command);
    case CmdGetWlanParameter: return AnswerWithData(*this, &cHWC::GetWlanParameter, command);
    case CmdSetLiveTraceFilter: return SetLiveTraceFilter(DataAs<st_wififilter>(command));
    case CmdGetLiveTraceFilter: return AnswerWithData(*this, &cHWC::GetLiveTraceFilter, command);
    case CmdGetLoggingInformation:
      return AnswerWithData(*this, &cHWC::GetLoggingInformation, command);
    case CmdSetLoggingConf: return SetLoggingConf(DataAs<st_wififilter>(command));
    case CmdStartLogging: return StartLogging(DeviceLogName(command));
    case CmdStopLogging: return StopLogging();
    case CmdDeleteLogging: return DeleteLogging(DeviceLogName(command));
    case CmdReplayLogging: return ReplayLogging(DeviceLogName(command));
    case CmdSetLoggingMarker: return SetLoggingMarker();
    case CmdReadEel: return ReadEel();
    default: return std::nullopt;
  }
}

std::optional<Result> cHWC::ExecuteOnChannel(Channel channel, CommandBlock& command) {
  const std::uint32_t argument = command.CmdArg1;
  switch (command.CmdCode) {
    case CmdOpen: return Open(command);
    case CmdClose: return Close(command.CmdHandleSlot);
    case CmdSetBaudrate: return ChangeBaudrate(channel, static_cast<std::int32_t>(argument));
    case CmdSetTxDelay: return SetTxDelay(channel, argument) ? CanOk : ErrGeneral;
    case CmdGetCanLevel:
    case CmdGetCanLevelMode1: return AnswerWithLevel(*this, channel, command);
    case CmdSetTxTimeout: return SetTxTimeout(channel, argument);
    case CmdEnableCanLevelHist: return EnableCanLevelHist(channel, true);
    case CmdSetBridgeFilter:
    case CmdClearBridgeFilter: return ChangeBridge(channel, command);
    case CmdBufferStart: return StartRecording(channel, command);
    case CmdSetSkip: return SetSkip(channel, command.CmdHandleSlot, command.CmdBlock[0]);
    case CmdInstruction2: return ExecuteInstruction(command.CmdBlock);
    case CmdFlush: return Flush(channel, argument);
    default: return std::nullopt;
  }
}

Result cHWC::ChangeBaudrate(Channel channel, std::int32_t baud) {
  NetData& net = NetOf(channel);
  const std::int32_t before = net.NetBaud.exchange(baud);
  channels_[channel].refused_untouched = false;
  const Result result = SetBaudrate(channel, baud);
  // Left in place, the refused value would pass for the net's bit rate at the next attempt.
  if (result != CanOk) net.NetBaud = before;
  // A net that runs on as it was has still seen its last frame.
  if (!LeavesNetAsItWas(channel, result)) InfoOf(channel).NetLastFrameTime = 0;
  return NoteBaudrate(channel, result);
}

Result cHWC::RestoreBaudrate(Channel channel) {
  const NetData& net = NetOf(channel);
  if (!net.NetBaudSet) return CanOk;
  const Result result = SetBaudrate(channel, net.NetBaud);
  // The device has lost what it ran, so a rate that it cannot take again leaves the net without
  // one, however early the class refused it.
  channels_[channel].refused_untouched = false;
  return NoteBaudrate(channel, result);
}

Result cHWC::NoteBaudrate(Channel channel, Result result) {
  const bool as_it_was = LeavesNetAsItWas(channel, result);
  channels_[channel].refused_untouched = false;
  if (as_it_was) return result;

  channels_[channel].may_run = true;
  // The device may run at the new rate now, or be off the bus. Until a rate is confirmed the net
  // has none: writes are refused, and the owner's next request for any rate goes to the device.
  NetOf(channel).NetBaudSet = result == CanOk ? 1 : 0;
  return result;
}

// Only a refusal made before the device was touched is sure to have left it as it was.
bool cHWC::LeavesNetAsItWas(Channel channel, Result result) const {
  return result != CanOk && (channels_[channel].refused_untouched || result == ErrInvalidParameter);
}

Result cHWC::RefuseBaudrate(Channel channel, Result code) {
  channels_[channel].refused_untouched = true;
  return code;
}

Result cHWC::ChangeBridge(Channel channel, const CommandBlock& command) {
  const InstructionBlock& words = command.CmdBlock;
  const BridgeEntry entry{words[0], words[1], words[2], words[3]};
  const Result result = command.CmdCode == CmdSetBridgeFilter ? bridge_.Add(channel, entry)
                                                              : bridge_.Remove(channel, entry);
  return result == CanOk && HwFilterFlag ? ApplyBridgeFilter(channel) : result;
}

Result cHWC::AccessEeprom(CommandBlock& command) {
  const std::uint32_t level = Shared().OfSlot(command.CmdHandleSlot).EepromAccessLevel;
  if (level > kHighestEepromLevel || command.CmdArg2 > CanEepromMaxLength) {
    return ErrInvalidParameter;
  }
  const auto data = std::span(command.CmdData).first(command.CmdArg2);
  return command.CmdCode == CmdReadEeprom ? ReadEEPROM(level, command.CmdArg1, data)
                                          : WriteEEPROM(level, command.CmdArg1, data);
}

Result cHWC::StartRecording(Channel channel, CommandBlock& command) {
  // Only the close of an open handle would ever end its recording.
  if (!channels_[channel].handles.Contains(command.CmdHandleSlot)) return ErrInvalidHandle;
  command.CmdBlock[0] = NetNumber(0);
  return recorder_.StartRecording(command.CmdHandleSlot, WideText(command), NetNumber(0));
}

Result cHWC::SetSkip(Channel channel, Slot slot, std::uint32_t count) {
  channels_[channel].handles.ForEach([&](OpenHandle& handle) {
    if (handle.slot != slot) return;
    handle.SkipCount = count;
    handle.SkipCounter = 0;
  });
  return CanOk;
}

}  // namespace norvalib
