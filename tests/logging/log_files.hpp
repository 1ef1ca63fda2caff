#pragma once

#include "base/text_file.hpp"
#include "support/machine_test.hpp"

namespace norvalib::test {

inline constexpr std::uint32_t kHardwareTrigger = 1, kSoftwareTrigger = 2, kUserTrigger = 4;
inline constexpr std::uint32_t kSystemFile = 1, kStatuses = 8, kPackets = 16, kApiCalls = 32,
                               kFirmwareStates = 64;

inline void SwitchLoggingOn(std::uint32_t information, std::uint32_t triggers) {
  MachineTest::SetSetting("LoggingActive", 5);
  MachineTest::SetSetting("LoggingInformation", information);
  MachineTest::SetSetting("LoggingTrigger", triggers);
}

/// The name of the log file that has `part` in it; empty when there is none.
inline std::string LogName(const std::string& part) {
  for (const std::string& name : ListFiles("Logging")) {
    if (name.find(part) != name.npos) return name;
  }
  return "";
}

/// Blocks until that file holds `dumps` whole dumps, and gives its bytes.
inline std::string AwaitLog(const std::string& part, int dumps = 1) {
  const std::string last_title = part == "TRIGGER" ? "Tervalon FW States\r\n" : "ApiCalls\r\n";
  std::string bytes;
  const auto is_complete = [&] {
    bytes = MachineTest::FileBytes("Logging\\" + LogName(part));
    int found = 0;
    for (auto at = bytes.find(last_title); at != bytes.npos; at = bytes.find(last_title, at + 1)) {
      ++found;
    }
    return found >= dumps && bytes.ends_with("\r\n\r\n");
  };
  EXPECT_TRUE(Eventually(is_complete)) << part;
  return bytes;
}

}  // namespace norvalib::test
