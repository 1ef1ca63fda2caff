// The diagnostic logs.

#include "api/call.hpp"

using namespace norvalib;

namespace {

/// body(CLoggingUser&)
template <class Body>
Result OnLogger(Result unattached, Body body) {
  return Call::Unrecorded().OnSection(
      unattached, [&](Section&) { return body(*ProcessState::Get().ProcessLogger()); });
}

}  // namespace

NORVALIB_API _createLog() {
  return OnLogger(ErrGeneral,
                  [](CLoggingUser& log) { return log.CreateLog() ? CanOk : ErrGeneral; });
}

NORVALIB_API _deleteLog() {
  return OnLogger(false, [](CLoggingUser& log) {
    log.DeleteLogFiles();
    return true;
  });
}

NORVALIB_API _enableLogging(int32_t on) {
  return OnLogger(false, [&](CLoggingUser&) { return CLoggingUser::EnableLogging(on != 0); });
}

NORVALIB_API _queryLogEnabled(uint32_t* spare_megabytes) {
  return OnLogger(false, [&](CLoggingUser& log) {
    const auto state = log.QueryLogEnabled();
    if (spare_megabytes) *spare_megabytes = static_cast<uint32_t>(state.spare_megabytes);
    return state.switched_on + 2 * state.service_logs;
  });
}

NORVALIB_API _getUserLogEnabled() {
  return Call::Unrecorded().OnSection(
      false, [](Section& section) { return section.Handles.UserTriggerEnabled != 0; });
}
