// NORVALIBShdSw: brings the service's host up for the first application that needs it.

#include <norvalib/norvalib.h>

#include "base/object_names.hpp"
#include "base/section.hpp"
#include "base/startup_protocol.hpp"
#include "base/wait.hpp"
#include "host_names.hpp"
#include "platform/file.hpp"
#include "platform/service_control.hpp"

namespace norvalib {
namespace {

constexpr Millis kHostLimit = 20s;

NamedLock TakeTurn() { return NamedLock(NamedMutex::Create(kHostStartMutexName), 2 * kHostLimit); }

StartupResult AwaitSection(std::optional<ProcessId> host) {
  // A host that finds another one starting ends, and the other one's section does as well.
  const auto in_vain = [&] {
    return host && !IsProcessAlive(*host) && !NamedMutex::Open(kOpenMutexName);
  };
  const bool decided = WaitUntil([&] { return GlobalMappingExists() || in_vain(); }, kHostLimit);
  if (GlobalMappingExists()) return StartupResult::Done;
  return decided ? StartupResult::HostEnded : StartupResult::HostSilent;
}

StartupResult BringUp(const Version& version) {
  if (version != GetDllVersion()) return StartupResult::OtherVersion;
  const NamedLock turn = TakeTurn();
  if (!turn) return StartupResult::Impossible;
  if (GlobalMappingExists()) return StartupResult::Done;
  if (StartInstalledService(kServiceName)) return AwaitSection(std::nullopt);
  const auto host = StartDetachedProgram(FolderOf(OwnModulePath()) + kHostProgram);
  return host ? AwaitSection(host) : StartupResult::HostMissing;
}

StartupResult QueryVersion(StartupResponse& response) {
  const SectionView section = OpenGlobalMapping();
  if (!section || !IsProcessAlive(section->Handles.ServicePid)) return StartupResult::NoService;
  response.running = GetDllVersion();
  return StartupResult::Done;
}

}  // namespace

/// Blocks while another application is bringing the service up.
extern "C" NORVALIB_EXPORT StartupResult NORVALIB_STDCALL DLL_Synchronize() try {
  return TakeTurn() ? StartupResult::Done : StartupResult::Impossible;
} catch (const std::exception&) {
  return StartupResult::Impossible;
}

extern "C" NORVALIB_EXPORT StartupResult NORVALIB_STDCALL
DLL_RequestTransfer(const StartupRequest* request, StartupResponse* response) try {
  if (!request || !response || request->size != sizeof *request) return StartupResult::BadRequest;
  switch (request->kind) {
    case StartupKind::BringUp: return BringUp(request->version);
    case StartupKind::QueryVersion: return QueryVersion(*response);
  }
  return StartupResult::BadRequest;
} catch (const std::exception&) {
  return StartupResult::Failed;
}

}  // namespace norvalib
