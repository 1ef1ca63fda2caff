#pragma once

#include <atomic>
#include <string>

#include "base/section.hpp"
#include "platform/clock.hpp"

namespace norvalib {

/// The bits of the setting LoggingInformation.
enum class LogInformation : std::uint32_t {
  SystemFile = 0x01,
  StatusMessages = 0x08,
  UsbPackets = 0x10,
  ApiCalls = 0x20,
  FirmwareStates = 0x40,
};

/// The bits of the setting LoggingTrigger.
enum class TriggerGroup : std::uint32_t { Hardware = 0x1, Software = 0x2, User = 0x4 };

/// In units of 10 µs.
using LogTime = std::uint64_t;

/// The settings, the folder and the clock of a logger. The settings are read once, at construction.
/// Thread-safe.
class CLoggingBase {
 public:
  bool IsActive() const { return active_; }

  bool Records(LogInformation kind) const {
    return information_.load(std::memory_order_relaxed) & static_cast<std::uint32_t>(kind);
  }

  bool Accepts(TriggerGroup group) const {
    return settings_.triggers & static_cast<std::uint32_t>(group);
  }

  LogTime GetLogTime() const;

  /// Switches this logger off, but for its triggers, when the disk is too full or cannot be asked.
  /// Gives the MiB that are free above the minimum, or 0 when that is not known.
  std::int32_t CheckDiscSpace();

 protected:
  static constexpr char kActiveSetting[] = "LoggingActive";

  explicit CLoggingBase(Section& section);

  Section& Shared() const { return section_; }
  const std::string& LogFolder() const { return folder_; }
  Millis TriggerDelay() const { return settings_.trigger_delay; }

  /// A ring that nothing will be pushed into needs no storage.
  std::size_t CapacityFor(LogInformation kind, std::size_t capacity) const {
    return Records(kind) ? capacity : 1;
  }

  /// The end of a file name: "_ddMMyyyy_hhmm.log".
  static std::string DatedEnding();

 private:
  struct Settings {
    bool active = false;
    bool use_performance_counter = false;
    std::uint32_t information = 0;
    std::uint32_t triggers = 0;
    std::uint32_t minimum_free_megabytes = 0;
    Millis trigger_delay{};
  };

  static Settings ReadLogSettings();
  void CreateLogFolder();

  Section& section_;
  const Settings settings_;
  const std::uint64_t counts_per_unit_;
  std::string folder_;
  std::string folder_to_measure_;
  std::atomic<bool> active_;
  std::atomic<std::uint32_t> information_;
};

}  // namespace norvalib
