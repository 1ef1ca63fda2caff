/*
 * Keeps API calls in a ring in memory and appends them to the process's file from a thread of its
 * own. LogApiCall only fills the ring. The thread sleeps until own_trigger_ or stop_ is set;
 * CreateLog sets a different event, user_trigger_, and returns without waiting for any file.
 */
#include "logging/logging_user.hpp"

#include <cctype>

#include "base/object_names.hpp"
#include "base/settings.hpp"

namespace norvalib {
namespace {

constexpr std::size_t kApiCallRecords = 8192;
constexpr Millis kThreadStartLimit = 5s;
constexpr LogSection kApiCallSection{7, "ApiCalls", "Time;Name of Function;Handle;Position;Info"};

bool IsLogFile(std::string name) {
  // The mask keeps a negative char out of toupper, which is defined only for unsigned char values
  // and EOF.
  for (char& letter : name) letter = static_cast<char>(std::toupper(letter & 0xFF));
  return name.ends_with(".LOG");
}

}  // namespace

// Gives the columns after Time: handle 0x1A at position 7 ends in ";0000001A;007;", then info.
std::string CLoggingUser::LogApiCallRecord::Text() const {
  return Format("%s;%08X;%03u;", function, handle, position) + info;
}

CLoggingUser::CLoggingUser(Section& section)
    : CLoggingBase(section),
      calls_(CapacityFor(LogInformation::ApiCalls, kApiCallRecords)),
      user_trigger_(NamedEvent::Open(kUserTriggerEventName)),
      own_trigger_(
          NamedEvent::Create(ProcessTriggerEventName(CurrentProcessId()), ResetMode::Manual)),
      file_(LogFolder() + FileNameOf(ExecutablePath()) +
            Format("_%X_APICALLS", CurrentProcessId()) + DatedEnding()) {
  // Comes last because the thread uses the events, the ring and file_.
  if (IsActive()) StartLogThread();
}

CLoggingUser::~CLoggingUser() {
  worker_.Discard([this] { stop_.Set(); });
}

void CLoggingUser::LogApiCall(const char* function, std::uint32_t handle, std::uint32_t position) {
  if (RecordsApiCalls()) calls_.Push({function, handle, GetLogTime(), position});
}

void CLoggingUser::LogApiCall(const char* function, std::uint32_t handle, std::uint32_t position,
                              const char* format, ...) {
  if (!RecordsApiCalls()) return;
  std::va_list arguments;
  va_start(arguments, format);
  calls_.Push({function, handle, GetLogTime(), position, FormatList(format, arguments)});
  va_end(arguments);
}

bool CLoggingUser::CreateLog() const {
  if (!Accepts(TriggerGroup::User)) return false;
  user_trigger_.Set();
  return true;
}

void CLoggingUser::DeleteLogFiles() const {
  for (const std::string& name : ListFiles(LogFolder())) {
    if (IsLogFile(name)) RemoveFile(LogFolder() + name);
  }
}

bool CLoggingUser::EnableLogging(bool on) { return WriteSetting(kActiveSetting, on); }

CLoggingUser::State CLoggingUser::QueryLogEnabled() {
  return {.switched_on = ReadSetting(kActiveSetting) != 0,
          .service_logs = Shared().Handles.ServiceLoggingActive != 0,
          .spare_megabytes = CheckDiscSpace()};
}

// A thread that has not begun when the library is unloaded could never begin, nor be waited for.
void CLoggingUser::StartLogThread() {
  const auto begun = NamedEvent::Unnamed(ResetMode::Manual);
  // Captured by value, so that the event outlives a wait that gives up before the thread begins.
  const bool started = worker_.Start([this, begun] {
    begun.Set();
    UserLogThreadLoop();
  });
  if (started) begun.Wait(kThreadStartLimit);
}

void CLoggingUser::UserLogThreadLoop() {
  while (NamedEvent::WaitAny({&stop_, &own_trigger_}, kForever) == 1) {
    // Reset before writing, so that a trigger that comes meanwhile causes another round.
    own_trigger_.Reset();
    CheckDiscSpace();
    if (IsActive()) WriteApiCalls();
  }
}

void CLoggingUser::WriteApiCalls() {
  // Counts up even when the file does not open; the calls then stay in the ring.
  ++trigger_index_;
  TextWriter file(file_, File::Mode::Append);
  if (file) WriteSection(file, trigger_index_, kApiCallSection, calls_);
}

}  // namespace norvalib
