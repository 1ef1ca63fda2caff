#include "platform/win32/windows.hpp"
#include "support/system.hpp"

namespace norvalib::test {

// Each Wine prefix is a machine, and scripts/wine-run lends this process one of its own.
void UseAsMachine(const std::string&) {}

void RemoveRegistryKey(const std::string& path) {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, path.c_str());
}

StartedProcess StartProcess(const std::vector<std::string>& command) {
  std::string line;
  for (const std::string& word : command) {
    line += '"' + word + (word.ends_with('\\') ? "\\\" " : "\" ");
  }
  STARTUPINFOA startup{.cb = sizeof startup};
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &started)) {
    return {};
  }
  CloseHandle(started.hThread);
  return {started.dwProcessId, started.hProcess};
}

std::optional<int> AwaitExit(const StartedProcess& process, Millis limit) {
  if (WaitForSingleObject(process.handle, ToTimeout(limit)) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process.handle, &code);
  CloseHandle(process.handle);
  return static_cast<int>(code);
}

void KillProcess(ProcessId process) {
  const auto handle = OwnHandle(OpenProcess(PROCESS_TERMINATE, FALSE, process));
  if (handle) TerminateProcess(handle.get(), static_cast<UINT>(-1));
}

}  // namespace norvalib::test
