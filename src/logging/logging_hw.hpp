#pragma once

#include <array>

#include "base/worker_thread.hpp"
#include "logging/log_section.hpp"
#include "logging/logging_base.hpp"

namespace norvalib {

enum class LogDevice : std::uint32_t { Dravus = 0, Tervalon = 1, General = 255 };

/// The service's logger. It keeps what the devices report in memory, and writes it to the trigger
/// file when a trigger comes.
///
/// The entry points may be called from any thread and never wait for the disk. One that the
/// settings have switched off costs a flag test.
class CLoggingHw : public CLoggingBase {
 public:
  explicit CLoggingHw(Section& section);

  void LogStatus(LogDevice device, const char* format, ...) NORVALIB_PRINTF(3, 4);

  /// For the groups Hardware and Software. Has all logs written.
  void LogTrigger(TriggerGroup group, LogDevice device, const char* format, ...)
      NORVALIB_PRINTF(4, 5);

  /// These four allocate nothing.
  void TraceInput64(std::span<const std::uint8_t, 64> packet) { Trace(input64_, packet); }
  void TraceOutput64(std::span<const std::uint8_t, 64> packet) { Trace(output64_, packet); }
  void TraceInput16(std::span<const std::uint8_t, 16> packet) { Trace(input16_, packet); }
  void TraceOutput16(std::span<const std::uint8_t, 16> packet) { Trace(output16_, packet); }

  void LogFirmwareState(std::uint32_t life_timer, std::uint32_t position);

 private:
  template <std::size_t Size>
  struct LogPipeRecord {
    std::string Text() const;
    std::array<std::uint8_t, Size> bytes;
    LogTime time;
  };

  struct LogStatusRecord {
    std::string Text() const { return std::string(device) + ';' + message; }
    const char* device;
    std::string message;
    LogTime time;
  };

  struct LogTriggerRecord {
    std::string Text() const { return std::string(kind) + ';' + device + ';' + message; }
    const char* kind;
    const char* device;
    std::string message;
    LogTime time;
  };

  struct LogFirmwareStateRecord {
    std::string Text() const;
    std::uint32_t life_timer, position;
    LogTime time;
  };

  template <std::size_t Size>
  void Trace(CLogRing<LogPipeRecord<Size>>& ring, std::span<const std::uint8_t, Size> packet) {
    if (!Records(LogInformation::UsbPackets)) return;
    LogPipeRecord<Size> record{.time = GetLogTime()};
    std::ranges::copy(packet, record.bytes.begin());
    ring.Push(record);
  }

  void HwLogThreadLoop();
  bool Dump(CLogRing<LogTriggerRecord>& triggers, const NamedEvent& cause);
  void WriteSections(TextWriter& file, CLogRing<LogTriggerRecord>& triggers);
  void SignalUserTriggers() const;

  CLogRing<LogPipeRecord<64>> input64_, output64_;
  CLogRing<LogPipeRecord<16>> input16_, output16_;
  CLogRing<LogStatusRecord> statuses_;
  CLogRing<LogTriggerRecord> triggers_;
  CLogRing<LogFirmwareStateRecord> firmware_states_;

  const NamedEvent device_trigger_;
  const NamedEvent user_trigger_;
  const NamedEvent wake_ = NamedEvent::Unnamed(ResetMode::Manual);
  const std::string trigger_file_;
  std::uint32_t trigger_index_ = 0;
  WorkerThread worker_;
};

}  // namespace norvalib
