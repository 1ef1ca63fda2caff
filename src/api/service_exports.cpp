// Starting and stopping the service, attaching to it, and asking about it.

#include "api/call.hpp"
#include "api/slots.hpp"
#include "api/startup_client.hpp"

using namespace norvalib;

namespace {

/// For the exports that answer 0 or 1.
constexpr Result kNo = 0;

bool IsAnyHandleOpen(const Section& section) {
  return std::ranges::any_of(section.Handles.HandleValue, [](auto& value) { return value != 0; });
}

}  // namespace

NORVALIB_API setApplicationFlags(uint32_t flags) {
  ProcessState::Get().ApplicationFlags = flags;
  return CanOk;
}

NORVALIB_API getApplicationFlags(uint32_t* flags) {
  return Give(flags, ProcessState::Get().ApplicationFlags);
}

NORVALIB_API canAPIStartApplication(int32_t default_result) {
  return Call::Unrecorded().OnSection(default_result, [](Section&) { return CanOk; });
}

NORVALIB_API canAPIStartService() {
  return Guarded([] { return ProcessState::Get().StartService(RealHardware()); });
}

NORVALIB_API canAPIStopService() {
  return Guarded([] {
    ProcessState::Get().ShutdownDevices();
    return CanOk;
  });
}

NORVALIB_API canControlPIDs() {
  return Guarded([] {
    if (Section* section = ProcessState::Get().Shared()) SweepEndedProcesses(*section);
    return CanOk;
  });
}

NORVALIB_API queryRunningVersion(uint32_t version[4]) {
  return Guarded([&]() -> Result {
    if (!version) return ErrInvalidParameter;
    Version running{};
    const Result result = QueryRunningVersion(running);
    if (result == CanOk)
      std::ranges::copy(std::bit_cast<std::array<uint32_t, 4>>(running), version);
    return result;
  });
}

NORVALIB_API _getServiceRunning() { return Guarded(GlobalMappingExists); }

NORVALIB_API _getApiRunning() {
  return Call::Unrecorded().OnSection(
      kNo, [](Section& section) { return section.Handles.ServiceReady != 0; });
}

NORVALIB_API _getApplicationConnected() {
  return Call::Unrecorded().OnSection(kNo, [](Section& section) {
    return Serialised([&] { return IsAnyHandleOpen(section); }, true);
  });
}

// These two go on also when the mutex is not obtained.

NORVALIB_API _startApi() {
  return Call::Unrecorded().OnSection(ErrGeneral, [](Section& section) {
    const NamedLock lock = WaitNamedMutex(kOpenMutexName);
    section.Handles.ServiceReady = 1;
    return CanOk;
  });
}

NORVALIB_API _stopApi() {
  return Call::Unrecorded().OnSection(ErrGeneral, [](Section& section) {
    const NamedLock lock = WaitNamedMutex(kOpenMutexName);
    if (IsAnyHandleOpen(section)) return ErrGeneral;
    section.Handles.ServiceReady = 0;
    return CanOk;
  });
}

NORVALIB_API _readServiceInfo(uint32_t* running, uint32_t* percent) {
  return Call::Unrecorded().OnSection(ErrGeneral, [&](Section& section) {
    if (!running || !percent) return ErrInvalidParameter;
    *running = section.ServiceInfo.ServiceInfoWord[0];
    *percent = section.ServiceInfo.ServiceInfoWord[1];
    return CanOk;
  });
}

NORVALIB_API _writeServiceInfo(uint32_t running, uint32_t percent) {
  return Call::Unrecorded().OnSection(ErrGeneral, [&](Section& section) {
    section.ServiceInfo.ServiceInfoWord[0] = running;
    section.ServiceInfo.ServiceInfoWord[1] = percent;
    return CanOk;
  });
}

NORVALIB_API SetPriorityNORVALIX(uint32_t priority_class) {
  return Call::Unrecorded().OnSection(ErrGeneral, [&](Section& section) {
    const HandleTable& shared = section.Handles;
    if (shared.IsNtPlatform && priority_class < shared.BasisPriority) return CanOk;
    return SetProcessPriority(shared.ServicePid, priority_class) ? CanOk : ErrGeneral;
  });
}

NORVALIB_API GetPriorityNORVALIX(uint32_t* priority_class) {
  return Call(__func__).OnSection(ErrGeneral, [&](Section& section) -> Result {
    if (!priority_class) return ErrInvalidParameter;
    const auto priority = GetProcessPriority(section.Handles.ServicePid);
    return priority ? Give(priority_class, *priority) : ErrGeneral;
  });
}
