#include "platform/service_control.hpp"

#include <csignal>

namespace norvalib {
namespace {

// Never freed: a signal may come at any time.
const HostControl* control = nullptr;

void OnSignal(int) { control->stop.Set(); }

}  // namespace

int RunHost(const char*, const std::function<int(const HostControl&)>& body) {
  control = new HostControl{NamedEvent::Unnamed(ResetMode::Manual)};
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, OnSignal);
  // A file that outgrows its limit or a reader that goes away is a failed write, not our end.
  for (const int signal : {SIGXFSZ, SIGPIPE}) std::signal(signal, SIG_IGN);
  return body(*control);
}

bool StartInstalledService(const char*) { return false; }

bool StopInstalledService(const char*) { return false; }

}  // namespace norvalib
