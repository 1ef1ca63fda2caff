#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace norvalib {

using ProcessId = std::uint32_t;

ProcessId CurrentProcessId();

/// The full path of this process's program.
std::string ExecutablePath();

/// The Windows session of this process; 0 when it cannot be read, and on Linux.
std::uint32_t GetCallerSessionId();

/// False only when the process is known to have ended: one that we may not look at is alive.
bool IsProcessAlive(ProcessId process);

/// Keeps hold of one process, so that it is never mistaken for a later one that gets its id. Where
/// the process may not be opened, it is asked for by its id as IsProcessAlive does. Thread-safe.
class ProcessWatch {
 public:
  /// Watches nothing, which counts as ended.
  ProcessWatch() = default;
  explicit ProcessWatch(ProcessId process);

  /// Does not block. False only when the process is known to have ended.
  bool IsAlive() const;

 private:
  ProcessId process_ = 0;
  std::shared_ptr<void> held_;
};

/// Windows priority classes. On Linux each stands for a nice value.
std::optional<std::uint32_t> GetProcessPriority(ProcessId process);
bool SetProcessPriority(ProcessId process, std::uint32_t priority_class);

/// Starts a program that shares nothing with this process: no console, pipe or other handle.
/// `path` is given without ".exe".
std::optional<ProcessId> StartDetachedProgram(const std::string& path);

}  // namespace norvalib
