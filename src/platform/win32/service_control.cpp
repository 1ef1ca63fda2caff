#include "platform/service_control.hpp"

#include <cstdlib>

#include "platform/process.hpp"
#include "platform/win32/windows.hpp"

namespace norvalib {
namespace {

// The system's callbacks carry no context. Never freed: a console event may come at any time.
struct Host {
  const char* name;
  std::function<int(const HostControl&)> body;
  HostControl control{NamedEvent::Unnamed(ResetMode::Manual)};
  SERVICE_STATUS_HANDLE status = nullptr;
  int exit_code = EXIT_FAILURE;
}* host = nullptr;

void Report(DWORD state, DWORD exit_code = 0) {
  constexpr DWORD kStopTimeMs = 30'000;
  SERVICE_STATUS status{.dwServiceType = SERVICE_WIN32_OWN_PROCESS, .dwCurrentState = state};
  if (state == SERVICE_RUNNING) {
    status.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN;
  }
  if (state == SERVICE_STOP_PENDING) status.dwWaitHint = kStopTimeMs;
  if (exit_code != 0) status.dwWin32ExitCode = ERROR_SERVICE_SPECIFIC_ERROR;
  status.dwServiceSpecificExitCode = exit_code;
  SetServiceStatus(host->status, &status);
}

void WINAPI OnServiceControl(DWORD request) {
  if (request != SERVICE_CONTROL_STOP && request != SERVICE_CONTROL_SHUTDOWN) return;
  Report(SERVICE_STOP_PENDING);
  host->control.stop.Set();
}

void WINAPI RunAsService(DWORD, LPSTR*) {
  host->status = RegisterServiceCtrlHandlerA(host->name, OnServiceControl);
  if (!host->status) return;
  host->control.managed = true;
  Report(SERVICE_RUNNING);
  host->exit_code = host->body(host->control);
  Report(SERVICE_STOPPED, host->exit_code);
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
  host->control.stop.Set();
  // After any other event Windows ends the process as soon as the handler returns.
  if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(INFINITE);
  return TRUE;
}

using ServiceHandle = std::unique_ptr<SC_HANDLE__, decltype(&CloseServiceHandle)>;

ServiceHandle OpenInstalled(const char* name, DWORD access) {
  const ServiceHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT),
                              CloseServiceHandle);
  return {manager ? OpenServiceA(manager.get(), name, access) : nullptr, CloseServiceHandle};
}

/// Empty when no such service is installed.
std::optional<DWORD> StateOf(const char* name) {
  SERVICE_STATUS status{};
  const auto service = OpenInstalled(name, SERVICE_QUERY_STATUS);
  if (!service || !QueryServiceStatus(service.get(), &status)) return std::nullopt;
  return status.dwCurrentState;
}

}  // namespace

int RunHost(const char* service_name, const std::function<int(const HostControl&)>& body) {
  host = new Host{service_name, body};
  const SERVICE_TABLE_ENTRYA services[] = {{const_cast<char*>(service_name), RunAsService}, {}};
  // Otherwise the dispatcher can only fail, which takes Wine ten seconds. Windows runs every
  // service in session 0, whatever name it was installed under; Wine does not.
  const bool may_be_managed =
      GetCallerSessionId() == 0 || StateOf(service_name) == DWORD{SERVICE_START_PENDING};
  if (may_be_managed && StartServiceCtrlDispatcherA(services)) return host->exit_code;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
  return body(host->control);
}

bool StartInstalledService(const char* service_name) {
  // Any user may look at a service, though few may start it.
  const auto state = StateOf(service_name);
  if (!state) return false;
  if (*state == SERVICE_RUNNING || *state == SERVICE_START_PENDING) return true;
  const auto service = OpenInstalled(service_name, SERVICE_START);
  return service && (StartServiceA(service.get(), 0, nullptr) ||
                     GetLastError() == ERROR_SERVICE_ALREADY_RUNNING);
}

bool StopInstalledService(const char* service_name) {
  SERVICE_STATUS status{};
  const auto service = OpenInstalled(service_name, SERVICE_STOP);
  return service && ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
}

}  // namespace norvalib
