#pragma once

#include "base/worker_thread.hpp"
#include "logging/log_section.hpp"
#include "logging/logging_base.hpp"

namespace norvalib {

/// A process's logger. It keeps the latest API calls in memory, and writes them to the process's
/// own file when the service says so. Thread-safe.
class CLoggingUser : public CLoggingBase {
 public:
  struct State {
    bool switched_on;  ///< In the registry, now.
    bool service_logs;
    std::int32_t spare_megabytes;
  };

  explicit CLoggingUser(Section& section);

  /// May run under the loader's lock.
  ~CLoggingUser();

  bool RecordsApiCalls() const { return Records(LogInformation::ApiCalls); }

  /// `function` must outlive the logger. Neither blocks for the disk, nor fails.
  void LogApiCall(const char* function, std::uint32_t handle, std::uint32_t position);
  void LogApiCall(const char* function, std::uint32_t handle, std::uint32_t position,
                  const char* format, ...) NORVALIB_PRINTF(5, 6);

  /// Asks the service to have all logs written. False when the settings do not allow it.
  bool CreateLog() const;

  /// Deletes the log files of all processes.
  void DeleteLogFiles() const;

  /// For the loggers that are made from now on. False when the setting cannot be written.
  static bool EnableLogging(bool on);

  State QueryLogEnabled();

 private:
  struct LogApiCallRecord {
    std::string Text() const;
    const char* function;
    std::uint32_t handle;
    LogTime time;
    std::uint32_t position;
    std::string info;
  };

  void StartLogThread();
  void UserLogThreadLoop();
  void WriteApiCalls();

  CLogRing<LogApiCallRecord> calls_;
  const NamedEvent user_trigger_;
  const NamedEvent own_trigger_;
  const NamedEvent stop_ = NamedEvent::Unnamed(ResetMode::Manual);
  const std::string file_;
  std::uint32_t trigger_index_ = 0;
  Thread worker_;  ///< Not a WorkerThread, whose end waits for the thread's.
};

}  // namespace norvalib
