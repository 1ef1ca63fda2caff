#include "logging/logging_base.hpp"

#include "base/settings.hpp"
#include "base/text.hpp"
#include "platform/file.hpp"

namespace norvalib {
namespace {

constexpr std::uint32_t kUnitsPerMillisecond = 100;
constexpr std::uint64_t kUnitsPerSecond = 100'000;
constexpr std::uint64_t kMegabyte = 1024 * 1024;

}  // namespace

CLoggingBase::CLoggingBase(Section& section)
    : section_(section),
      settings_(ReadLogSettings()),
      counts_per_unit_(settings_.use_performance_counter ? PerformanceFrequency() / kUnitsPerSecond
                                                         : 0),
      active_(settings_.active),
      information_(settings_.information) {
  CreateLogFolder();
  CheckDiscSpace();
}

CLoggingBase::Settings CLoggingBase::ReadLogSettings() {
  if (ReadSetting(kActiveSetting) == 0) return {};
  return {.active = true,
          .use_performance_counter = ReadSetting("LoggingUseHPTimer") != 0,
          .information = ReadSetting("LoggingInformation"),
          .triggers = ReadSetting("LoggingTrigger"),
          .minimum_free_megabytes = ReadSetting("LoggingMinDiscSpaceMB"),
          .trigger_delay = Millis(ReadSetting("LoggingTriggerDelay"))};
}

// Without an installation the folder is below the current one, where every program would leave an
// empty folder behind unless it is made only for a logger that is switched on.
void CLoggingBase::CreateLogFolder() {
  const std::string installation = ReadInstallPath();
  folder_ = installation + "Logging\\";
  const bool wanted = settings_.active || !installation.empty();
  if (wanted) MakeFolder(folder_);
  folder_to_measure_ = wanted ? folder_ : ".";
}

LogTime CLoggingBase::GetLogTime() const {
  if (counts_per_unit_ != 0) return PerformanceCounter() / counts_per_unit_;
  const std::uint32_t wrapping_time = section_.Handles.MillisecondTick * kUnitsPerMillisecond;
  return wrapping_time;
}

std::int32_t CLoggingBase::CheckDiscSpace() {
  const auto free_bytes = FreeDiskSpace(folder_to_measure_);
  const std::int64_t spare = free_bytes ? static_cast<std::int64_t>(*free_bytes / kMegabyte) -
                                              settings_.minimum_free_megabytes
                                        : 0;
  if (!free_bytes || spare < 0) {
    active_ = false;
    information_ = 0;
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(spare, INT32_MIN, INT32_MAX));
}

std::string CLoggingBase::DatedEnding() {
  const LocalTime now = CurrentLocalTime();
  return Format("_%02d%02d%04d_%02d%02d.log", now.day, now.month, now.year, now.hour, now.minute);
}

}  // namespace norvalib
