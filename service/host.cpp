// norvalib-service: the process that owns the devices.

#include <norvalib/norvalib.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/object_names.hpp"
#include "base/section.hpp"
#include "base/wait.hpp"
#include "base/worker_thread.hpp"
#include "host_names.hpp"
#include "platform/service_control.hpp"

namespace norvalib {
namespace {

constexpr Millis kSweepPeriod = 1s;
constexpr Millis kCustomMapPeriod = 100ms;
constexpr Millis kStopLimit = 30s;

// The sweep may wait long for the open mutex, so it has a thread to itself that nobody waits for.
void StartSweeping() {
  static auto* const sweeper = new WorkerThread;
  sweeper->Start([] {
    while (sweeper->Pause(kSweepPeriod)) canControlPIDs();
  });
}

int Serve(const HostControl& control) {
  const auto custom_map_mutex = NamedMutex::Create(kCustomMapMutexName);
  // Who may stop an installed service is for the service manager to say.
  const auto stop_request =
      control.managed ? NamedEvent() : NamedEvent::Create(kHostStopEventName, ResetMode::Auto);

  if (const Result result = canAPIStartService(); result != CanOk) {
    std::fprintf(stderr, "%s: cannot start (%d); is a service or an application still running?\n",
                 kHostProgram, result);
    return EXIT_FAILURE;
  }
  StartSweeping();
  while (!NamedEvent::WaitAny({&control.stop, &stop_request}, kCustomMapPeriod)) {
    _createCusSharedMemNORVALIX();
  }
  canAPIStopService();
  return EXIT_SUCCESS;
}

/// Blocks until the host has ended. With none running there is nothing to do.
int StopRunningHost() {
  const SectionView section = OpenGlobalMapping();
  const auto stop_request = NamedEvent::Open(kHostStopEventName);
  stop_request.Set();
  const bool asked = stop_request || StopInstalledService(kServiceName);

  // A host that is still starting has not yet said who it is.
  const auto has_ended = [&] {
    const ProcessId host = section ? section->Handles.ServicePid.load() : 0;
    return host != 0 ? !IsProcessAlive(host) : !NamedMutex::Open(kOpenMutexName);
  };
  if (WaitUntil(has_ended, asked ? kStopLimit : 0ms, 10ms)) return EXIT_SUCCESS;
  std::fprintf(stderr, "%s: the running service did not stop\n", kHostProgram);
  return EXIT_FAILURE;
}

}  // namespace
}  // namespace norvalib

int main(int argc, char** argv) {
  using namespace norvalib;
  if (argc == 1) return RunHost(kServiceName, Serve);
  if (argc == 2 && std::string_view(argv[1]) == "--stop") return StopRunningHost();
  std::fprintf(stderr, "usage: %s [--stop]\n", kHostProgram);
  return EXIT_FAILURE;
}
