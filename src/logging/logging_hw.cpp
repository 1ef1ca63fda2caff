#include "logging/logging_hw.hpp"

#include "base/object_names.hpp"
#include "logging/system_log.hpp"

namespace norvalib {
namespace {

constexpr std::size_t kPipeRecords = 16384;
constexpr std::size_t kTextRecords = 512;
constexpr std::size_t kFirmwareRecords = 64;

constexpr char kColumns16[] = "Time;Data";
constexpr char kColumns64[] = "Time;Data1;Data2;Data3;Data4";
constexpr LogSection kTriggerSection{1, "Trigger", "Time;Trigger;Device;Message"};
constexpr LogSection kStatusSection{2, "StatusBuffer", "Time;Device;Message"};
constexpr LogSection kInput16Section{3, "DRAVUS Input-Pipe 16", kColumns16};
constexpr LogSection kOutput16Section{4, "DRAVUS Output-Pipe 16", kColumns16};
constexpr LogSection kInput64Section{5, "DRAVUS Input-Pipe 64", kColumns64};
constexpr LogSection kOutput64Section{6, "DRAVUS Output-Pipe 64", kColumns64};
// Its rows have a time column that this heading lacks; programs that read the file expect that.
constexpr LogSection kFirmwareSection{8, "Tervalon FW States", "LifeTimer;PosFW;"};

const char* NameOf(LogDevice device, const char* otherwise) {
  if (device == LogDevice::Dravus) return "DRAVUS";
  return device == LogDevice::Tervalon ? "Tervalon" : otherwise;
}

}  // namespace

template <std::size_t Size>
std::string CLoggingHw::LogPipeRecord<Size>::Text() const {
  constexpr std::size_t kBytesPerColumn = 16;
  std::string text;
  for (std::size_t at = 0; at < Size; at += kBytesPerColumn) {
    text += (at > 0 ? ";" : "") + HexBytes(std::span(bytes).subspan(at, kBytesPerColumn));
  }
  return text;
}

std::string CLoggingHw::LogFirmwareStateRecord::Text() const {
  return Format("%010d;%08X", static_cast<std::int32_t>(life_timer), position);
}

CLoggingHw::CLoggingHw(Section& section)
    : CLoggingBase(section),
      input64_(CapacityFor(LogInformation::UsbPackets, kPipeRecords)),
      output64_(input64_.Capacity()),
      input16_(input64_.Capacity()),
      output16_(input64_.Capacity()),
      statuses_(CapacityFor(LogInformation::StatusMessages, kTextRecords)),
      triggers_(kTextRecords),
      firmware_states_(kFirmwareRecords),
      device_trigger_(NamedEvent::Create(kDeviceTriggerEventName, ResetMode::Manual)),
      user_trigger_(NamedEvent::Create(kUserTriggerEventName, ResetMode::Manual)),
      trigger_file_(LogFolder() + "NORVALIB_TRIGGER" + DatedEnding()) {
  section.Handles.UserTriggerEnabled = IsActive() && Accepts(TriggerGroup::User);
  section.Handles.ServiceLoggingActive = IsActive();
  if (IsActive()) worker_.Start([this] { HwLogThreadLoop(); }, wake_);
}

void CLoggingHw::LogStatus(LogDevice device, const char* format, ...) {
  if (!Records(LogInformation::StatusMessages)) return;
  std::va_list arguments;
  va_start(arguments, format);
  statuses_.Push({NameOf(device, "Unknown"), FormatList(format, arguments), GetLogTime()});
  va_end(arguments);
}

void CLoggingHw::LogTrigger(TriggerGroup group, LogDevice device, const char* format, ...) {
  if ((group != TriggerGroup::Hardware && group != TriggerGroup::Software) || !Accepts(group))
    return;
  std::va_list arguments;
  va_start(arguments, format);
  triggers_.Push({group == TriggerGroup::Hardware ? "Hardware" : "Software",
                  NameOf(device, device == LogDevice::General ? "GENERAL" : "UNKNOWN"),
                  FormatList(format, arguments), GetLogTime()});
  va_end(arguments);
  device_trigger_.Set();
}

void CLoggingHw::LogFirmwareState(std::uint32_t life_timer, std::uint32_t position) {
  if (Records(LogInformation::FirmwareStates)) {
    firmware_states_.Push({life_timer, position, GetLogTime()});
  }
}

void CLoggingHw::HwLogThreadLoop() {
  {
    TextWriter file(LogFolder() + "NORVALIB_SYSTEM.log", File::Mode::Replace);
    if (file && Records(LogInformation::SystemFile)) WriteSystemInfo(file);
  }
  for (bool goes_on = true; goes_on;) {
    const auto cause = NamedEvent::WaitAny({&wake_, &device_trigger_, &user_trigger_}, kForever);
    if (cause == 1) {
      goes_on = Dump(triggers_, device_trigger_);
    } else if (cause == 2) {
      // The devices' triggers stay in their ring for the next dump that one of them causes.
      CLogRing<LogTriggerRecord> user_row(2);
      user_row.Push({"User", "User", "User", GetLogTime()});
      goes_on = Dump(user_row, user_trigger_);
    } else {
      goes_on = false;
    }
  }
}

/// False when logging has come to its end.
bool CLoggingHw::Dump(CLogRing<LogTriggerRecord>& triggers, const NamedEvent& cause) {
  CheckDiscSpace();
  if (!IsActive() || !worker_.Pause(TriggerDelay())) return false;
  ++trigger_index_;
  SignalUserTriggers();
  TextWriter file(trigger_file_, File::Mode::Append);
  if (file) WriteSections(file, triggers);
  // Before the file is complete, so that whoever sees it complete can cause the next dump.
  cause.Reset();
  return true;
}

void CLoggingHw::WriteSections(TextWriter& file, CLogRing<LogTriggerRecord>& triggers) {
  const auto write_pipe = [&](const LogSection& section, auto& ring) {
    if (ring.HasRecords()) WriteSection(file, trigger_index_, section, ring);
  };
  WriteSection(file, trigger_index_, kTriggerSection, triggers);
  WriteSection(file, trigger_index_, kStatusSection, statuses_);
  write_pipe(kInput16Section, input16_);
  write_pipe(kOutput16Section, output16_);
  write_pipe(kInput64Section, input64_);
  write_pipe(kOutput64Section, output64_);
  WriteSection(file, trigger_index_, kFirmwareSection, firmware_states_);
}

void CLoggingHw::SignalUserTriggers() const {
  for (const ProcessId process : Shared().Handles.ProcessTable) {
    if (process != 0) NamedEvent::Open(ProcessTriggerEventName(process)).Set();
  }
}

}  // namespace norvalib
