#pragma once

#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/process.hpp"

// What the tests need of the operating system beyond the platform layer.

namespace norvalib::test {

inline constexpr bool kOnWindows = sizeof(wchar_t) == 2;

/// An id that no process has.
inline constexpr ProcessId kNoProcess = 0x7FFFFFF0;

/// Makes the folder this process's and its children's machine, before any named object is used.
void UseAsMachine(const std::string& folder);

/// Removes a key below HKEY_LOCAL_MACHINE with all that it holds. On Linux, the whole registry.
void RemoveRegistryKey(const std::string& path);

struct StartedProcess {
  ProcessId id = 0;  ///< 0 when it could not be started.
  void* handle = nullptr;
};

StartedProcess StartProcess(const std::vector<std::string>& command);

/// Blocks for the exit code, which can be had once. A process that was killed has one that is not
/// 0.
std::optional<int> AwaitExit(const StartedProcess& process, Millis limit);

/// Ends a process at once, wherever it is.
void KillProcess(ProcessId process);

}  // namespace norvalib::test
