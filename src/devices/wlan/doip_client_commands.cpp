// The commands to the device, each an exchange through its mailbox.

#include "devices/wlan/client_state.hpp"

using namespace norvalib;
using namespace norvalib::wlan;

namespace {

template <class Record>
Payload AsItIs(const Record& record) {
  const auto* const bytes = reinterpret_cast<const std::uint8_t*>(&record);
  return {bytes, bytes + sizeof record};
}

Result Tell(ClientState& state, InnerCommand command, Payload request) {
  return SaysSuccess(state.mailboxes.Exchange(command, std::move(request))) ? CanOk : ErrGeneral;
}

Result Tell(ClientState& state, InnerCommand command) {
  return Tell(state, command, EncodePlain(command));
}

Result TellName(ClientState& state, InnerCommand command, const char* name) {
  return Tell(state, command, EncodeNamed(command, name));
}

template <class Record>
Result Ask(ClientState& state, InnerCommand command, Record& record) {
  const Payload answer = state.mailboxes.Exchange(command, EncodePlain(command));
  return SaysSuccess(answer) && DecodeAnswer(answer, record) ? CanOk : ErrGeneral;
}

bool Halt(ClientState& state, InnerCommand command) {
  {
    // First, so that a reconnect in between does not start the device again.
    const std::lock_guard lock(state.start_lock);
    state.started_by.clear();
  }
  Tell(state, command);
  return true;
}

}  // namespace

bool CDoIPClient::InitBaud(const __SELVARA_INIT_REQ* request) {
  StopCommand();
  const bool started = Tell(*state_, InnerCmdInit, AsItIs(*request)) == CanOk;
  state_->ForgetDeviceReports();
  const std::lock_guard lock(state_->start_lock);
  if (started) state_->started_by = AsItIs(*request);
  return started;
}

bool CDoIPClient::StopCommand() { return Halt(*state_, InnerCmdStop); }

bool CDoIPClient::ResetCommand() { return Halt(*state_, InnerCmdReset); }

bool CDoIPClient::ReadEEPROM(std::uint32_t address, std::uint32_t length, std::uint8_t* buffer) {
  const MutableBytes data(buffer, std::min<std::size_t>(length, kMaxEepromPiece));
  const Payload answer =
      state_->mailboxes.Exchange(InnerCmdReadEeprom, EncodeEepromRead(address, data.size()));
  return SaysSuccess(answer) && DecodeEeprom(answer, data);
}

bool CDoIPClient::WriteEEPROM(std::uint32_t address, std::uint32_t length,
                              const std::uint8_t* data) {
  const Bytes piece(data, std::min<std::size_t>(length, kMaxEepromPiece));
  return Tell(*state_, InnerCmdWriteEeprom, EncodeEepromWrite(address, piece)) == CanOk;
}

Result CDoIPClient::canSetBaudrateLogging(const __SELVARA_SET_CAN_PARAMETER_REQ* request) {
  return Tell(*state_, InnerCmdSetCanParameter, AsItIs(*request));
}

Result CDoIPClient::canGetBaudrateLogging(__SELVARA_GET_CAN_PARAMETER_RES* answer) {
  return Ask(*state_, InnerCmdGetCanParameter, *answer);
}

Result CDoIPClient::canSetWlanParameter(const st_wlanconf* settings) {
  return Tell(*state_, InnerCmdSetWlanParameter, EncodeWlanSettings(*settings));
}

Result CDoIPClient::canGetWlanParameter(st_wlanconf* settings) {
  return Ask(*state_, InnerCmdGetWlanParameter, *settings);
}

Result CDoIPClient::canSetLiveTraceFilter(const st_wififilter* filter) {
  return Tell(*state_, InnerCmdSetLiveTraceFilter,
              EncodeFilter(InnerCmdSetLiveTraceFilter, *filter));
}

Result CDoIPClient::canGetLiveTraceFilter(st_wififilter* filter) {
  return Ask(*state_, InnerCmdGetLiveTraceFilter, *filter);
}

Result CDoIPClient::canGetLoggingInformation(st_wifilogging* information) {
  return Ask(*state_, InnerCmdGetLoggingInfo, *information);
}

Result CDoIPClient::canSetLoggingConf(const st_wififilter* filter) {
  return Tell(*state_, InnerCmdSetLoggingConf, EncodeFilter(InnerCmdSetLoggingConf, *filter));
}

Result CDoIPClient::canStartLogging(const char* name) {
  return TellName(*state_, InnerCmdStartLogging, name);
}

Result CDoIPClient::canStopLogging() { return Tell(*state_, InnerCmdStopLogging); }

Result CDoIPClient::canDeleteLogging(const char* name) {
  return TellName(*state_, InnerCmdDeleteLogging, name);
}

Result CDoIPClient::canReplayLogging(const char* name) {
  return TellName(*state_, InnerCmdReplayLogging, name);
}

Result CDoIPClient::canSetLoggingMarker() { return Tell(*state_, InnerCmdSetLoggingMarker); }
