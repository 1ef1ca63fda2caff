// Attaching, and what the exports say when it fails.

#include "base/text.hpp"
#include "platform/file.hpp"
#include "support/child_process.hpp"
#include "support/exports.hpp"
#include "support/service_test.hpp"

namespace norvalib::test {
namespace {

std::string LibraryFile(const std::string& name) {
  return kOnWindows ? name + ".dll" : "lib" + name + ".so";
}

class Attaching : public ServiceTest {
 protected:
  /// Plays the role in a copy of this program, which has that library as its start-up library.
  static void RunBeside(const std::string& folder, const std::string& library, const Role& role) {
    const std::string program = InstallFolder() + FileNameOf(ExecutablePath());
    std::filesystem::copy_file(ExecutablePath(), program);
    std::filesystem::copy_file(folder + LibraryFile(library), LibraryFile("NORVALIBShdSw"));
    EXPECT_EQ(ChildProcess(role.Command({}, program)).Wait(), 0);
  }

  const std::string stand_ins = FolderOf(ExecutablePath());
};

Result Attach() {
  setApplicationFlags(CanAppDetailedErrors);
  return canAPIStartApplication(1);
}

const Role kScripted("scripted", [](const Arguments&) {
  const struct {
    std::uint32_t synchronize, transfer;
    Result attach, query;
  } kCases[] = {{0, 0, -111, 0},   {6, 1, -10001, -10001},    {0, 2, -10003, 0},
                {0, 3, -10004, 0}, {0, 4, -10005, 0},         {0, 5, -10006, -10006},
                {0, 6, -10007, 0}, {0, 7, -10008, 0},         {0, 8, -111, 0},
                {7, 0, -10008, 0}, {8, 0xFFFFFFFF, -65536, 0}};
  for (const auto& [synchronize, transfer, attach, query] : kCases) {
    MachineTest::PutFile("answers", Format("%u %u", synchronize, transfer));
    SCOPED_TRACE(MachineTest::FileBytes("answers"));
    EXPECT_EQ(Attach(), attach);
    std::array<std::uint32_t, 4> version{};
    EXPECT_EQ(queryRunningVersion(version.data()), query);
    EXPECT_THAT(version, ::testing::ElementsAre(query ? 0 : 24, query ? 0 : 1, 0, 0));
  }
});

TEST_F(Attaching, TurnsTheStartUpLibrarysAnswersIntoResults) {
  RunBeside(stand_ins, "ScriptedStartup", kScripted);
}

const Role kUnattached("unattached", [](const Arguments&) {
  const std::pair<Result, std::vector<Export>> kDefaults[] = {
      {-8, {EXPORT(canStatus), EXPORT(canClose), EXPORT(canIdAdd), EXPORT(canFlush)}},
      {-7,
       {EXPORT(canGetNumberOfConnectedDevices), EXPORT(canGetDeviceList), EXPORT(canGetSystemTime),
        EXPORT(canGetDeviceTimestampBase), EXPORT(canSetVirtual),
        EXPORT(createCustomSharedMemory)}},
      {-10, {EXPORT(canOpen), EXPORT(canOpenSH), EXPORT(canDownload), EXPORT(canFlashDevice)}},
      {-14, {EXPORT(canGetDllInfo), EXPORT(canGetCounter)}},
      {-65536,
       {EXPORT(_startApi), EXPORT(_stopApi), EXPORT(SetPriorityNORVALIX),
        EXPORT(GetPriorityNORVALIX), EXPORT(_readServiceInfo), EXPORT(_writeServiceInfo),
        EXPORT(_createLog)}},
      {0,
       {EXPORT(_getApplicationConnected), EXPORT(_getApiRunning), EXPORT(_getUserLogEnabled),
        EXPORT(_deleteLog), EXPORT(_queryLogEnabled), EXPORT(_enableLogging)}},
      {-105,
       {EXPORT(canSetBridgeFilter), EXPORT(canClearBridgeFilter), EXPORT(canGetBridgeFilters),
        EXPORT(canBlinkLED), EXPORT(canStartLogging), EXPORT(canReadEel)}}};
  for (const std::uint32_t flags : {0xFFFFFFFE, 1u}) {
    setApplicationFlags(flags);
    for (const auto& [by_default, exports] : kDefaults) {
      const Result expected = flags == 1 && by_default != -105 ? -10002 : by_default;
      for (const Export& function : exports) EXPECT_EQ(function.call(0), expected) << function.name;
    }
  }
  std::uint32_t version[4];
  EXPECT_EQ(queryRunningVersion(version), -10002);
  EXPECT_EQ(canControlPIDs(), CanOk);
  EXPECT_EQ(_getServiceRunning(), 0);

  // Once there is a service, no start-up library is needed.
  Announce("failed");
  EXPECT_TRUE(Eventually(_getServiceRunning));
  EXPECT_EQ(Attach(), CanOk);
});

TEST_F(Attaching, ThatFailsGivesEachExportsDefaultUnlessTheReasonIsAskedFor) {
  const std::jthread application([this] { RunBeside(stand_ins, "UselessStartup", kUnattached); });
  ASSERT_TRUE(AwaitMark("failed"));
  StartService({});
}

const Role kWithoutHost("without host", [](const Arguments&) {
  EXPECT_EQ(Attach(), -10004);
  std::uint32_t version[4];
  EXPECT_EQ(queryRunningVersion(version), -10001);
});

TEST_F(Attaching, FailsAtOnceWhenTheHostIsNotInstalled) {
  RunBeside(ProductFolder(), "NORVALIBShdSw", kWithoutHost);
}

const Role kLatecomer("latecomer", [](const Arguments&) {
  EXPECT_EQ(Attach(), ErrProcessTableFull);
  EXPECT_EQ(canBlinkLED(0, 0, 0, 0), ErrApiNotStarted);
  Announce("refused");
  ASSERT_TRUE(AwaitMark("swept"));
  EXPECT_EQ(Attach(), CanOk);

  std::uint64_t now = 0, service_start = 0;
  EXPECT_EQ(canGetSystemTime(&now, &service_start), ErrAccessFailed);
  const Handle starts_the_clock(27);
  EXPECT_EQ(canGetSystemTime(&now, &service_start), CanOk);
  EXPECT_TRUE(0 < service_start && service_start < now);
});

TEST_F(Attaching, NeedsRoomInTheProcessTableAndAServiceThatIsReady) {
  StartService({DeviceOf(27)});
  auto& table = Shared().Handles.ProcessTable;
  std::ranges::fill(table, CurrentProcessId());
  ChildProcess latecomer(kLatecomer);
  ASSERT_TRUE(AwaitMark("refused"));

  table[300] = kNoProcess;
  canControlPIDs();
  ASSERT_EQ(_stopApi(), CanOk);
  Announce("swept");
  EXPECT_FALSE(WaitUntil([&] { return table[300] != 0; }, 500ms));
  ASSERT_EQ(_startApi(), CanOk);
  EXPECT_EQ(latecomer.Wait(), 0);
  EXPECT_EQ(table[300], latecomer.Id());
  EXPECT_TRUE(
      RegKey::Open(AppendVersionKey(kProductKey) + "\\LastUsage").QueryString(ExecutablePath()));
}

}  // namespace
}  // namespace norvalib::test
