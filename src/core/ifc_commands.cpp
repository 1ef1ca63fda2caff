// What a handle asks of the service.

#include "base/text.hpp"
#include "core/bit_timing.hpp"
#include "core/command_data.hpp"
#include "core/ifc.hpp"

namespace norvalib {
namespace {

/// The four-port USB device only samples its levels; the two words come from the histograms.
bool HasLevelsFromHistogram(Net net) { return net == 72 || net == 73; }

InstructionBlock WordsOf(const BridgeEntry& entry) {
  return {entry.target_net, entry.id, entry.mask, entry.extra};
}

}  // namespace

Result cIFC::Send(CommandBlock& command, CommandWait wait) {
  command.CmdHandleSlot = slot_;
  command.CmdNet = net_;
  return sender_.Send(command, wait);
}

Result cIFC::SendInstruction(CommandCode code, InstructionBlock& block) {
  CommandBlock command{.CmdCode = code, .CmdBlock = block};
  const Result result = Send(command);
  block = command.CmdBlock;
  return result;
}

Result cIFC::SendLogName(CommandCode code, std::string_view name) {
  CommandBlock command{.CmdCode = code};
  StoreText(command.CmdFileName, name.substr(0, kMaxDeviceLogNameLength));
  return Send(command);
}

template <class Record>
Result cIFC::SendRecord(CommandCode code, const Record& record) {
  CommandBlock command{.CmdCode = code};
  PutData(command, record);
  return Send(command);
}

template <class Record>
Result cIFC::AskForRecord(CommandCode code, Record& record) {
  CommandBlock command{.CmdCode = code};
  const Result result = Send(command);
  if (result == CanOk) record = DataAs<Record>(command);
  return result;
}

Result cIFC::SetBaudrate(std::int32_t baud, bool take_ownership) {
  const NetData& net = NetState();
  if (take_ownership) SetOwner(net_);
  if (net.NetBaudSet && net.NetBaud == baud) return CanOk;
  if (net.NetOwnerSlot == static_cast<std::int32_t>(slot_)) {
    return Send({.CmdCode = CmdSetBaudrate, .CmdArg1 = static_cast<std::uint32_t>(baud)});
  }
  return net.NetBaudSet ? CheckBaudrate(baud) : ErrOwnerBaudMissing;
}

/// An index and a user's timing word may be two ways to say the same bit rate.
Result cIFC::CheckBaudrate(std::int32_t baud) {
  std::int32_t as_index = baud;
  std::int32_t as_timing = NetState().NetBaud;
  if (IsUserTiming(baud)) std::swap(as_index, as_timing);
  const Result timing =
      Send({.CmdCode = CmdCheckBaudrate, .CmdArg1 = static_cast<std::uint32_t>(as_index)});
  return timing > 0 && timing == TimingWordOf(as_timing) ? CanOk : ErrBaudMismatch;
}

Result cIFC::SetTxDelay(std::uint32_t delay) {
  return Send({.CmdCode = CmdSetTxDelay, .CmdArg1 = delay});
}

Result cIFC::SetTxTimeout(std::uint32_t timeout) {
  return Send({.CmdCode = CmdSetTxTimeout, .CmdArg1 = timeout});
}

Result cIFC::SetSkip(std::uint32_t count) {
  if (!NetState().NetBaudSet) return ErrNetNotInitialised;
  return Send({.CmdCode = CmdSetSkip, .CmdBlock = {count}});
}

Result cIFC::Flush(std::int32_t timeout, std::uint32_t start_tick) {
  if (timeout < 0) return Send({.CmdCode = CmdFlush, .CmdArg1 = kNoFlushDeadline}, {kForever});
  const std::uint32_t deadline = std::min(start_tick + timeout, kNoFlushDeadline - 1);
  // The device ends the flush at the deadline; the sender allows it ten times as long to say so.
  return Send({.CmdCode = CmdFlush, .CmdArg1 = deadline}, {(timeout + 1) * 10ms});
}

Result cIFC::ExecuteInstruction(InstructionBlock& block) {
  return SendInstruction(CmdInstruction, block);
}

Result cIFC::ExecuteInstruction2(InstructionBlock& block) {
  return SendInstruction(CmdInstruction2, block);
}

Result cIFC::ReadEeprom(std::uint32_t address, std::span<std::uint8_t> data) {
  CommandBlock command{.CmdCode = CmdReadEeprom,
                       .CmdArg1 = address,
                       .CmdArg2 = static_cast<std::uint32_t>(data.size())};
  const Result result = Send(command);
  if (result == CanOk) std::copy_n(command.CmdData.begin(), data.size(), data.begin());
  return result;
}

Result cIFC::WriteEeprom(std::uint32_t address, std::span<const std::uint8_t> data) {
  CommandBlock command{.CmdCode = CmdWriteEeprom,
                       .CmdArg1 = address,
                       .CmdArg2 = static_cast<std::uint32_t>(data.size())};
  std::ranges::copy(data, command.CmdData.begin());
  return Send(command);
}

Result cIFC::GetHWSerialNumber(std::uint32_t& high, std::uint32_t& low) {
  InstructionBlock words{};
  const Result result = SendInstruction(CmdGetHWSerialNumber, words);
  high = words[0];
  low = words[1];
  return result;
}

Result cIFC::BlinkLED(std::uint32_t first, std::uint32_t second, std::uint32_t third) {
  return Send({.CmdCode = CmdBlinkLED, .CmdBlock = {first, second, third}});
}

Result cIFC::GetCanLevel(std::uint32_t mode, std::uint32_t value, double& first, double& second) {
  if (!NetState().NetBaudSet) return ErrNetNotInitialised;
  if (HasLevelsFromHistogram(net_)) {
    LevelHistResult levels;
    const Result result = GetCanLevelHist(false, levels);
    first = mode == 0 ? levels.first_lower_mean : levels.first_upper_mean;
    second = mode == 0 ? levels.second_upper_mean : levels.second_lower_mean;
    return result;
  }
  CommandBlock command{.CmdCode = mode == 0 ? CmdGetCanLevel : CmdGetCanLevelMode1,
                       .CmdArg1 = value};
  const Result result = Send(command);
  first = std::bit_cast<double>(command.CmdOutU64);
  second = command.CmdOutDouble;
  return result;
}

Result cIFC::GetCanLevelHist(bool restart, LevelHistResult& levels) {
  levels = {};
  if (!NetState().NetBaudSet) return ErrNetNotInitialised;
  const LevelHistogram& shared = section_->InfoOfNet(net_).Levels;
  Result result = CanOk;
  if (!shared.sampling) {
    result = Send({.CmdCode = CmdEnableCanLevelHist});
    restart = true;
  }
  const auto now = LevelSnapshot::Of(shared);
  if (restart || !level_snapshot_) level_snapshot_ = now;
  levels = AnalyseLevels(*level_snapshot_, now);
  return result;
}

Result cIFC::SetBridgeFilter(const BridgeEntry& entry) {
  return Send({.CmdCode = CmdSetBridgeFilter, .CmdBlock = WordsOf(entry)});
}

Result cIFC::ClearBridgeFilter(const BridgeEntry& entry) {
  return Send({.CmdCode = CmdClearBridgeFilter, .CmdBlock = WordsOf(entry)});
}

Result cIFC::BufferStart(const std::u16string& path, Net& first_net) {
  if (recording_) return ErrLogFile;
  if (!NetState().NetBaudSet) return ErrNetNotInitialised;
  // The service has a current folder of its own.
  const std::u16string full_path = AbsolutePath(path);
  if (full_path.size() > kMaxWideTextLength) return ErrFileOpen;

  CommandBlock command{.CmdCode = CmdBufferStart};
  StoreText(command.CmdWideText, full_path);
  const Result result = Send(command);
  recording_ = result == CanOk;
  if (recording_) first_net = command.CmdBlock[0];
  return result;
}

Result cIFC::BufferStop() {
  if (!recording_) return ErrLogFile;
  const Result result = Send({.CmdCode = CmdBufferStop});
  recording_ = result != CanOk;
  return result;
}

Result cIFC::BufferSetComment(const std::u16string& comment) {
  if (recording_) return ErrLogFile;
  if (!NetState().NetBaudSet) return ErrNetNotInitialised;
  CommandBlock command{.CmdCode = CmdBufferSetComment};
  StoreText(command.CmdWideText, comment);
  return Send(command);
}

Result cIFC::BufferGetComment(std::u16string& comment) {
  if (const std::lock_guard lock(replay_mutex_); replay_.IsLogFileOpen()) {
    comment = replay_.GetComment();
    return CanOk;
  }
  if (!NetState().NetBaudSet) return ErrNetNotInitialised;
  CommandBlock command{.CmdCode = CmdBufferGetComment};
  const Result result = Send(command);
  comment = TextIn(command.CmdWideText).substr(0, kMaxWideTextLength);
  return result;
}

Result cIFC::SetBaudrateLogging(std::uint32_t baud) {
  return Send({.CmdCode = CmdSetBaudrateLogging, .CmdArg1 = baud});
}

Result cIFC::GetBaudrateLogging(std::uint32_t& baud) {
  CommandBlock command{.CmdCode = CmdGetBaudrateLogging};
  const Result result = Send(command);
  if (result == CanOk) baud = command.CmdArg1;
  return result;
}

Result cIFC::SetWlanParameter(const st_wlanconf& settings) {
  return SendRecord(CmdSetWlanParameter, settings);
}

Result cIFC::GetWlanParameter(st_wlanconf& settings) {
  return AskForRecord(CmdGetWlanParameter, settings);
}

Result cIFC::SetLiveTraceFilter(const st_wififilter& filter) {
  return SendRecord(CmdSetLiveTraceFilter, filter);
}

Result cIFC::GetLiveTraceFilter(st_wififilter& filter) {
  return AskForRecord(CmdGetLiveTraceFilter, filter);
}

Result cIFC::GetLoggingInformation(st_wifilogging& information) {
  return AskForRecord(CmdGetLoggingInformation, information);
}

Result cIFC::SetLoggingConf(const st_wififilter& filter) {
  return SendRecord(CmdSetLoggingConf, filter);
}

Result cIFC::StartLogging(std::string_view name) { return SendLogName(CmdStartLogging, name); }
Result cIFC::StopLogging() { return Send({.CmdCode = CmdStopLogging}); }
Result cIFC::DeleteLogging(std::string_view name) { return SendLogName(CmdDeleteLogging, name); }
Result cIFC::ReplayLogging(std::string_view name) { return SendLogName(CmdReplayLogging, name); }
Result cIFC::SetLoggingMarker() { return Send({.CmdCode = CmdSetLoggingMarker}); }
Result cIFC::ReadEel() { return Send({.CmdCode = CmdReadEel}); }

}  // namespace norvalib
