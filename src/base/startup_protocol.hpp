#pragma once

#include <array>
#include <cstdint>

#include "platform/compiler.hpp"
#include "platform/module.hpp"

// What the library and the start-up library, which brings the service up, say to each other.

namespace norvalib {

inline constexpr char kStartupLibrary[] = "NORVALIBShdSw.dll";

enum class StartupKind : std::uint32_t { BringUp = 0, QueryVersion = 1 };

struct StartupRequest {
  std::uint32_t size = sizeof(StartupRequest);
  StartupKind kind;
  Version version;  ///< The caller's own, to bring the service up.
};

struct StartupResponse {
  std::array<std::uint32_t, 3> unused;
  Version running;
};

static_assert(sizeof(StartupRequest) == 24 && sizeof(StartupResponse) == 28);

enum class StartupResult : std::uint32_t {
  Done = 0,
  NoService = 1,
  OtherVersion = 2,
  HostMissing = 3,
  HostEnded = 4,
  BadRequest = 5,
  HostSilent = 6,
  Impossible = 7,
  Failed = 0xFFFFFFFF,
};

using SynchronizeFunction = StartupResult NORVALIB_STDCALL();
using RequestTransferFunction = StartupResult NORVALIB_STDCALL(const StartupRequest*,
                                                               StartupResponse*);

}  // namespace norvalib
