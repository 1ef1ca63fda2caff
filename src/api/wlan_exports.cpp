// The settings and the logs of the WLAN device.

#include "api/call.hpp"

using namespace norvalib;

namespace {

constexpr char kWifiSupport[] = "wifiSupport";

Call WlanCall(std::uint32_t handle) { return Call::Unrecorded(handle).WithoutAttaching(); }

template <class Operation, class... Arguments>
Result Tell(std::uint32_t handle, Operation operation, const Arguments&... arguments) {
  return WlanCall(handle).OnCommand([&](cIFC& ifc) { return (ifc.*operation)(arguments...); });
}

template <class Answer>
Result Ask(std::uint32_t handle, Result (cIFC::*operation)(Answer&), Answer* answer) {
  return WlanCall(handle).OnCommand(answer, [&](cIFC& ifc) { return (ifc.*operation)(*answer); });
}

Result TellName(std::uint32_t handle, Result (cIFC::*operation)(std::string_view),
                const char* name) {
  return WlanCall(handle).OnCommand(name, [&](cIFC& ifc) { return (ifc.*operation)(name); });
}

}  // namespace

NORVALIB_API canSetBaudrateLogging(uint32_t handle, uint32_t baud) {
  return Tell(handle, &cIFC::SetBaudrateLogging, baud);
}

NORVALIB_API canGetBaudrateLogging(uint32_t handle, uint32_t* baud) {
  return Ask(handle, &cIFC::GetBaudrateLogging, baud);
}

NORVALIB_API canSetWlanParameter(uint32_t handle, st_wlanconf settings) {
  return Tell(handle, &cIFC::SetWlanParameter, settings);
}

NORVALIB_API canGetWlanParameter(uint32_t handle, st_wlanconf* settings) {
  return Ask(handle, &cIFC::GetWlanParameter, settings);
}

NORVALIB_API canSetLiveTraceFilter(uint32_t handle, st_wififilter filter) {
  return Tell(handle, &cIFC::SetLiveTraceFilter, filter);
}

NORVALIB_API canGetLiveTraceFilter(uint32_t handle, st_wififilter* filter) {
  return Ask(handle, &cIFC::GetLiveTraceFilter, filter);
}

NORVALIB_API canSetLoggingConf(uint32_t handle, st_wififilter filter) {
  return Tell(handle, &cIFC::SetLoggingConf, filter);
}

NORVALIB_API canGetLoggingInformation(uint32_t handle, st_wifilogging* information) {
  return Ask(handle, &cIFC::GetLoggingInformation, information);
}

NORVALIB_API canStartLogging(uint32_t handle, const char* name) {
  return TellName(handle, &cIFC::StartLogging, name);
}

NORVALIB_API canStopLogging(uint32_t handle) { return Tell(handle, &cIFC::StopLogging); }

NORVALIB_API canDeleteLogging(uint32_t handle, const char* name) {
  return TellName(handle, &cIFC::DeleteLogging, name);
}

NORVALIB_API canReplayLogging(uint32_t handle, const char* name) {
  return TellName(handle, &cIFC::ReplayLogging, name);
}

NORVALIB_API canSetLoggingMarker(uint32_t handle) { return Tell(handle, &cIFC::SetLoggingMarker); }

NORVALIB_API canReadEel(uint32_t handle) { return Tell(handle, &cIFC::ReadEel); }

NORVALIB_API _wifiSupportGet() {
  return Guarded([] { return ReadSetting(kWifiSupport) != 0; });
}

NORVALIB_API _wifiSupportSet(uint32_t on) {
  return Guarded([&] { return WriteSetting(kWifiSupport, on) ? CanOk : ErrGeneral; });
}
