#include "platform/process.hpp"

#include "platform/file.hpp"
#include "platform/win32/module_file.hpp"

namespace norvalib {

ProcessId CurrentProcessId() { return GetCurrentProcessId(); }

std::string ExecutablePath() { return ModulePath(nullptr); }

std::uint32_t GetCallerSessionId() {
  HANDLE opened = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened)) return 0;
  const auto token = OwnHandle(opened);
  DWORD session = 0;
  DWORD size = 0;
  return GetTokenInformation(opened, TokenSessionId, &session, sizeof session, &size) ? session : 0;
}

bool IsProcessAlive(ProcessId process) {
  const auto handle = OwnHandle(OpenProcess(SYNCHRONIZE, FALSE, process));
  if (!handle) return GetLastError() != ERROR_INVALID_PARAMETER;
  return WaitForSingleObject(handle.get(), 0) != WAIT_OBJECT_0;
}

ProcessWatch::ProcessWatch(ProcessId process)
    : process_(process), held_(OwnHandle(OpenProcess(SYNCHRONIZE, FALSE, process))) {
  if (!held_ && GetLastError() == ERROR_INVALID_PARAMETER) process_ = 0;  // There is none.
}

bool ProcessWatch::IsAlive() const {
  if (!held_) return process_ != 0 && IsProcessAlive(process_);
  return WaitForSingleObject(held_.get(), 0) != WAIT_OBJECT_0;
}

std::optional<std::uint32_t> GetProcessPriority(ProcessId process) {
  const auto handle = OwnHandle(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, process));
  const DWORD priority_class = handle ? GetPriorityClass(handle.get()) : 0;
  if (priority_class == 0) return std::nullopt;
  return priority_class;
}

bool SetProcessPriority(ProcessId process, std::uint32_t priority_class) {
  const auto handle = OwnHandle(OpenProcess(PROCESS_SET_INFORMATION, FALSE, process));
  return handle && SetPriorityClass(handle.get(), priority_class);
}

std::optional<ProcessId> StartDetachedProgram(const std::string& path) {
  const std::string program = path + ".exe";
  std::string command_line = '"' + program + '"';
  STARTUPINFOA startup{.cb = sizeof startup, .dwFlags = STARTF_USESTDHANDLES};
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(program.c_str(), command_line.data(), nullptr, nullptr, FALSE,
                      DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr,
                      FolderOf(program).c_str(), &startup, &started)) {
    return std::nullopt;
  }
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return started.dwProcessId;
}

}  // namespace norvalib
