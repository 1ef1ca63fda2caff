#pragma once

#include <functional>

#include "platform/named_event.hpp"

namespace norvalib {

/// What a program that runs until it is told to stop needs from its surroundings.
struct HostControl {
  /// Set on Ctrl-C, on SIGTERM, and when the service manager stops the service.
  NamedEvent stop;

  /// Whether the service manager started the program.
  bool managed = false;
};

/// Runs `body` as the named Windows service when the service manager started this process, and in
/// the foreground otherwise. Blocks, and gives the body's exit code. Once per process.
int RunHost(const char* service_name, const std::function<int(const HostControl&)>& body);

/// True when a Windows service of that name is installed and now starts or runs.
bool StartInstalledService(const char* service_name);

/// True when a Windows service of that name is installed and has accepted the request.
bool StopInstalledService(const char* service_name);

}  // namespace norvalib
