#include "api/startup_client.hpp"

#include <optional>

#include "base/startup_protocol.hpp"
#include "platform/file.hpp"
#include "platform/shared_library.hpp"

namespace norvalib {
namespace {

// A program that loads this library by its full path may have its folder on no search path.
SharedLibrary LoadStartupLibrary() {
  const auto library = SharedLibrary::Load(kStartupLibrary);
  return library ? library : SharedLibrary::Load(FolderOf(OwnModulePath()) + kStartupLibrary);
}

std::optional<StartupResult> Request(const StartupRequest& request, StartupResponse& response) {
  const SharedLibrary library = LoadStartupLibrary();
  const auto transfer = library.Find<RequestTransferFunction>("DLL_RequestTransfer");
  if (!transfer) return std::nullopt;
  return transfer(&request, &response);
}

/// Results 1 to 7 count down from ErrHelperDll, passing over ErrHelperDllMissing.
Result CodeFor(StartupResult result) {
  if (result == StartupResult::Failed) return ErrGeneral;
  if (result == StartupResult::NoService) return ErrHelperDll;
  if (result == StartupResult::Done || result > StartupResult::Impossible) return CanOk;
  return ErrHelperDll - static_cast<Result>(result);
}

}  // namespace

Result SynchroniseWithStartup() {
  const SharedLibrary library = LoadStartupLibrary();
  const auto synchronize = library.Find<SynchronizeFunction>("DLL_Synchronize");
  return synchronize && synchronize() == StartupResult::Impossible ? ErrHelperDllRefused : CanOk;
}

Result BringServiceUp() {
  StartupResponse response{};
  const auto result = Request({.kind = StartupKind::BringUp, .version = GetDllVersion()}, response);
  return result ? CodeFor(*result) : ErrHelperDllMissing;
}

Result QueryRunningVersion(Version& version) {
  StartupResponse response{};
  const auto result = Request({.kind = StartupKind::QueryVersion}, response);
  if (!result) return ErrHelperDllMissing;
  if (result == StartupResult::NoService || result == StartupResult::BadRequest) {
    return CodeFor(*result);
  }
  version = response.running;
  return CanOk;
}

}  // namespace norvalib
