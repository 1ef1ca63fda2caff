// The two loggers on a section of their own, whose clock the tests set.

#include <numeric>

#include "base/object_names.hpp"
#include "logging/allocations.hpp"
#include "logging/log_files.hpp"
#include "logging/logging_hw.hpp"
#include "logging/logging_user.hpp"
#include "support/system.hpp"

namespace norvalib::test {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

const std::string kTriggerHeading = "Trigger\r\nTriggerIndex;Group;Time;Trigger;Device;Message\r\n";
const std::string kStatusHeading = "\r\nStatusBuffer\r\nTriggerIndex;Group;Time;Device;Message\r\n";
const std::string kStatesHeading =
    "\r\nTervalon FW States\r\nTriggerIndex;Group;LifeTimer;PosFW;\r\n";
const std::string kCallsHeading =
    "ApiCalls\r\nTriggerIndex;Group;Time;Name of Function;Handle;Position;Info\r\n";

class Loggers : public MachineTest {
 protected:
  Loggers() {
    EXPECT_EQ(CreateGlobalMapping(section), CanOk);
    section->Handles.MillisecondTick = 1234;
    std::iota(bytes.begin(), bytes.end(), 0xA0);
  }

  void ReportOneOfEach(CLoggingHw& log) const {
    log.TraceOutput64(std::span(bytes).last<64>());
    log.TraceInput64(std::span(bytes).first<64>());
    log.TraceOutput16(std::span(bytes).last<16>());
    log.TraceInput16(std::span(bytes).first<16>());
    log.LogFirmwareState(0xFFFFFFFE, 0xBEEF);
    log.LogStatus(LogDevice::Tervalon, "Starting %s", "Threads");
  }

  static void TriggerOwnDump() {
    NamedEvent::Open(
        Format("Global\\VMK_EVENT_NORVALIX_LOGGING_TRIGGER_USER_ID_%X", CurrentProcessId()))
        .Set();
  }

  SectionView section;
  std::array<std::uint8_t, 65> bytes;
};

TEST_F(Loggers, TheTriggerFileIsWrittenByteForByte) {
  SwitchLoggingOn(kStatuses | kPackets | kFirmwareStates, kHardwareTrigger | kSoftwareTrigger);
  CLoggingHw log(*section);
  const auto unknown = static_cast<LogDevice>(7);
  ReportOneOfEach(log);
  log.LogStatus(LogDevice::General, "a");
  log.LogTrigger(TriggerGroup::User, LogDevice::Dravus, "not for devices");
  log.LogTrigger(TriggerGroup::Hardware, LogDevice::Dravus, "Pipe %d", 2);
  std::string expected =
      kTriggerHeading + "0001;01;00000000000000123400;Hardware;DRAVUS;Pipe 2\r\n" + kStatusHeading +
      "0001;02;00000000000000123400;Tervalon;Starting Threads\r\n"
      "0001;02;00000000000000123400;Unknown;a\r\n"
      "\r\nDRAVUS Input-Pipe 16\r\nTriggerIndex;Group;Time;Data\r\n"
      "0001;03;00000000000000123400;A0A1A2A3A4A5A6A7A8A9AAABACADAEAF\r\n"
      "\r\nDRAVUS Output-Pipe 16\r\nTriggerIndex;Group;Time;Data\r\n"
      "0001;04;00000000000000123400;D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0\r\n"
      "\r\nDRAVUS Input-Pipe 64\r\nTriggerIndex;Group;Time;Data1;Data2;Data3;Data4\r\n"
      "0001;05;00000000000000123400;A0A1A2A3A4A5A6A7A8A9AAABACADAEAF;"
      "B0B1B2B3B4B5B6B7B8B9BABBBCBDBEBF;C0C1C2C3C4C5C6C7C8C9CACBCCCDCECF;"
      "D0D1D2D3D4D5D6D7D8D9DADBDCDDDEDF\r\n"
      "\r\nDRAVUS Output-Pipe 64\r\nTriggerIndex;Group;Time;Data1;Data2;Data3;Data4\r\n"
      "0001;06;00000000000000123400;A1A2A3A4A5A6A7A8A9AAABACADAEAFB0;"
      "B1B2B3B4B5B6B7B8B9BABBBCBDBEBFC0;C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0;"
      "D1D2D3D4D5D6D7D8D9DADBDCDDDEDFE0\r\n" +
      kStatesHeading + "0001;08;00000000000000123400;-000000002;0000BEEF\r\n\r\n";
  EXPECT_EQ(AwaitLog("TRIGGER"), expected);

  section->Handles.MillisecondTick = 50'000'000;  // The log's time wraps at 32 bits.
  log.LogTrigger(TriggerGroup::Software, unknown, "b");
  expected += kTriggerHeading + "0002;01;00000000000705032704;Software;UNKNOWN;b\r\n" +
              kStatusHeading + kStatesHeading + "\r\n";
  EXPECT_EQ(AwaitLog("TRIGGER", 2), expected);

  EXPECT_THAT(LogName("TRIGGER"), MatchesRegex("NORVALIB_TRIGGER_....20.._....\\.log"));
  EXPECT_EQ(File::Open("Logging\\NORVALIB_SYSTEM.log", File::Mode::Read).Size(), 0u);
}

TEST_F(Loggers, RecordOnlyWhatTheSettingsAskFor) {
  SwitchLoggingOn(0x86, kSoftwareTrigger | kUserTrigger);
  CLoggingHw log(*section);
  CLoggingUser user(*section);
  section->Handles.ProcessTable[511] = CurrentProcessId();
  ReportOneOfEach(log);
  log.LogTrigger(TriggerGroup::Hardware, LogDevice::Dravus, "refused");
  user.LogApiCall("canRead", 0, 0);

  EXPECT_TRUE(user.CreateLog());
  EXPECT_EQ(AwaitLog("TRIGGER"), kTriggerHeading +
                                     "0001;01;00000000000000123400;User;User;User\r\n" +
                                     kStatusHeading + kStatesHeading + "\r\n");
  EXPECT_EQ(AwaitLog("APICALLS"), kCallsHeading + "\r\n");
}

TEST_F(Loggers, AFailedDumpLosesNothingAndAUsersDumpLeavesTheDevicesTriggers) {
  SwitchLoggingOn(kStatuses, kHardwareTrigger | kUserTrigger);
  SetSetting("LoggingTriggerDelay", 300);
  // Folders in the file's place, whichever minute it is named after, make the first dump fail.
  const auto block_file = [] {
    const LocalTime now = CurrentLocalTime();
    std::filesystem::create_directories(Format("Logging/NORVALIB_TRIGGER_%02d%02d%04d_%02d%02d.log",
                                               now.day, now.month, now.year, now.hour, now.minute));
  };
  block_file();
  CLoggingHw log(*section);
  block_file();
  const CLoggingUser user(*section);

  const Deadline delay(280ms);
  log.LogTrigger(TriggerGroup::Hardware, LogDevice::General, "kept");
  log.LogStatus(LogDevice::Dravus, "status");
  const auto pending = NamedEvent::Open("Global\\VMK_EVENT_NORVALIX_LOGGING_TRIGGER_HWSW");
  ASSERT_TRUE(Eventually([&] { return !pending.Wait(0ms); }));
  EXPECT_TRUE(delay.Passed());
  for (const auto& entry : std::filesystem::directory_iterator("Logging")) {
    std::filesystem::remove(entry);
  }

  user.CreateLog();
  EXPECT_THAT(AwaitLog("TRIGGER"), AllOf(HasSubstr(";DRAVUS;status"), Not(HasSubstr("kept"))));
  log.LogTrigger(TriggerGroup::Hardware, LogDevice::Tervalon, "new");
  EXPECT_THAT(AwaitLog("TRIGGER", 2),
              HasSubstr("0003;01;00000000000000123400;Hardware;GENERAL;kept\r\n"
                        "0003;01;00000000000000123400;Hardware;Tervalon;new\r\n"));
}

TEST_F(Loggers, TheApiCallFileIsWrittenByteForByteWithTheNewestCalls) {
  SwitchLoggingOn(kApiCalls, 0);
  CLoggingUser log(*section);
  for (std::uint32_t call = 1; call <= 9000; ++call) log.LogApiCall("canRead", call, 5);
  TriggerOwnDump();
  std::string expected = kCallsHeading;
  for (std::uint32_t call = 9000 - 8190; call <= 9000; ++call) {
    expected += Format("0001;07;00000000000000123400;canRead;%08X;005;\r\n", call);
  }
  expected += "\r\n";
  EXPECT_TRUE(AwaitLog("APICALLS") == expected);

  section->Handles.MillisecondTick = 50;
  log.LogApiCall("canSetBaudrate", 0xF805, 99, "RetVal: 0x%X", 0);
  TriggerOwnDump();
  EXPECT_EQ(AwaitLog("APICALLS", 2).substr(expected.size()),
            kCallsHeading +
                "0002;07;00000000000000005000;canSetBaudrate;0000F805;099;RetVal: 0x0\r\n\r\n");
  EXPECT_THAT(LogName("APICALLS"),
              MatchesRegex(FileNameOf(ExecutablePath()) +
                           Format("_%X_APICALLS_....20.._....\\.log", CurrentProcessId())));
}

TEST_F(Loggers, TheSystemFileDescribesThisMachine) {
  SwitchLoggingOn(kSystemFile, 0);
  PutFile("Logging\\NORVALIB_SYSTEM.log", "of the last run");
  std::optional<CLoggingHw>(*section).reset();

  const std::string file = FileBytes("Logging\\NORVALIB_SYSTEM.log");
  std::string names;
  for (const std::string_view line : SplitLines(file)) {
    EXPECT_THAT(std::string(line), MatchesRegex(".+;.*\r"));
    const std::string name(line.substr(0, line.find(';')));
    // Not every machine has these two.
    if (name != "Service Pack" && name != "BIOS-Version") names += name + ',';
  }
  EXPECT_EQ(names,
            "Processor,CPU MHz,Physical Memory,Windows Version,Build Version,"
            "Machine Name,API-Version,");
  EXPECT_THAT(file, HasSubstr(kOnWindows ? ";Microsoft Windows" : ";Linux"));
  EXPECT_GT(std::stoull(file.substr(file.find("Memory;") + 7)), 100'000'000u);
  EXPECT_TRUE(file.ends_with("API-Version;" + GetDllVersion().Text() + "\r\n"));
}

TEST_F(Loggers, StayOffWithoutTheSwitchOrWithoutRoomOnTheDisk) {
  constexpr std::int64_t kMinimum = 2'000'000'000;
  SwitchLoggingOn(0xFF, 0xFF);
  SetSetting("LoggingMinDiscSpaceMB", kMinimum);
  const auto free_megabytes = static_cast<double>(*FreeDiskSpace(".") >> 20);
  for (const bool switched_on : {true, false}) {
    SetSetting("LoggingActive", switched_on);
    CLoggingHw log(*section);
    EXPECT_FALSE(log.IsActive() || log.Records(LogInformation::StatusMessages));
    EXPECT_EQ(log.Accepts(TriggerGroup::Hardware), switched_on);
    EXPECT_FALSE(section->Handles.UserTriggerEnabled || section->Handles.ServiceLoggingActive);
    // Others use the disk too.
    EXPECT_NEAR(log.CheckDiscSpace(), free_megabytes - (switched_on ? kMinimum : 0), 2000);
  }
  EXPECT_EQ(LogName(""), "");
}

TEST_F(Loggers, APipeTraceAllocatesNothingAndMayBeTimedByTheCounter) {
  SwitchLoggingOn(kPackets, 0);
  SetSetting("LoggingUseHPTimer", 1);
  CLoggingHw log(*section);
  const std::size_t before = Allocations();
  for (int packet = 0; packet < 20'000; ++packet) ReportOneOfEach(log);
  EXPECT_EQ(Allocations(), before);

  const auto now = [] { return PerformanceCounter() / (PerformanceFrequency() / 100'000); };
  const LogTime earliest = now();
  const LogTime time = log.GetLogTime();
  EXPECT_TRUE(earliest <= time && time <= now());
}

}  // namespace
}  // namespace norvalib::test
