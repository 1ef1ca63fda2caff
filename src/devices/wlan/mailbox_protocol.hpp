#pragma once

#include <string_view>

#include "devices/wlan/inner_protocol.hpp"
#include "devices/wlan/wlan_limits.hpp"

// The commands to the device and their answers, as payloads of data frames. An answer starts with
// its code and, as a rule, a status byte that is 0 for success.

namespace norvalib::wlan {

using Payload = std::vector<std::uint8_t>;

struct MailboxKind {
  InnerCommand request;
  std::uint8_t answer;
  Millis Limits::*limit = &Limits::command;
};

/// In the order in which waiting requests are sent.
inline constexpr std::array<MailboxKind, 18> kMailboxKinds = {{
    {InnerCmdInit, 5},
    {InnerCmdReadEeprom, 9},
    {InnerCmdWriteEeprom, 11},
    {InnerCmdStop, 6, &Limits::stop_command},
    {InnerCmdReset, 7, &Limits::stop_command},
    {InnerCmdSetCanParameter, 13},
    {InnerCmdGetCanParameter, 15},
    {InnerCmdSetWlanParameter, 17},
    {InnerCmdGetWlanParameter, 19},
    {InnerCmdSetLiveTraceFilter, 21},
    {InnerCmdGetLiveTraceFilter, 23},
    {InnerCmdGetLoggingInfo, 25},
    {InnerCmdSetLoggingConf, 27},
    {InnerCmdStartLogging, 29, &Limits::start_logging_command},
    {InnerCmdStopLogging, 31},
    {InnerCmdReplayLogging, InnerCmdLogData},
    {InnerCmdDeleteLogging, 35},
    {InnerCmdSetLoggingMarker, 37},
}};

inline constexpr std::size_t kMaxEepromPiece = 128;

/// A command that has no argument.
Payload EncodePlain(InnerCommand command);
Payload EncodeNamed(InnerCommand command, std::string_view log_name);
Payload EncodeFilter(InnerCommand command, const st_wififilter& filter);
Payload EncodeWlanSettings(const st_wlanconf& settings);

/// For at most kMaxEepromPiece bytes.
Payload EncodeEepromRead(std::uint32_t address, std::size_t length);
Payload EncodeEepromWrite(std::uint32_t address, Bytes data);

bool SaysSuccess(Bytes answer);

// False, with the target unchanged, for an answer that is too short for its data.

bool DecodeEeprom(Bytes answer, MutableBytes data);
bool DecodeAnswer(Bytes answer, __SELVARA_GET_CAN_PARAMETER_RES& parameter);
bool DecodeAnswer(Bytes answer, st_wlanconf& settings);
bool DecodeAnswer(Bytes answer, st_wififilter& filter);
bool DecodeAnswer(Bytes answer, st_wifilogging& information);

struct WlanBitTiming {
  std::uint32_t code;
  std::uint8_t flag;
};

/// Empty for a bit rate that the device lacks. A negative value is itself the code.
std::optional<WlanBitTiming> WlanBitTimingCode(std::uint32_t baud);

/// A code of no standard bit rate is given unchanged.
std::uint32_t WlanCodeToBaud(WlanBitTiming timing);

}  // namespace norvalib::wlan
