// Logging with the shipped host, and applications that load the shipped library at run time.

#include "base/text.hpp"
#include "logging/log_files.hpp"
#include "platform/shared_library.hpp"
#include "support/product_test.hpp"

namespace norvalib::test {
namespace {

using ::testing::HasSubstr;
using LoggingFromOutside = ProductTest;

SharedLibrary LoadProduct() {
  return SharedLibrary::Load(MachineTest::ProductFolder() + "NORVALIB.DLL");
}

#define FROM(library, function) library.Find<decltype(function)>(#function)

std::uint32_t Open(const SharedLibrary& library, Net net) {
  std::uint32_t handle = 0;
  EXPECT_EQ(FROM(library, canOpenSH)(net, 0, CanModeConnect, -1, -1, "", "", "", &handle), CanOk);
  EXPECT_EQ(FROM(library, canSetFilterMode)(handle, CanFilterNone), CanOk);
  EXPECT_EQ(FROM(library, canSetBaudrate)(handle, CanBaud500k), CanOk);
  return handle;
}

std::string CallFileOf(ProcessId process) { return Format("_%X_APICALLS_", process); }

const Role kBystander("bystander", [](const Arguments&) {
  const SharedLibrary library = LoadProduct();
  Open(library, 28);
  Announce("open");
  SleepFor(kPatience);
});

const Role kCause("cause", [](const Arguments&) {
  const SharedLibrary library = LoadProduct();
  const std::uint32_t handle = Open(library, 27);
  EXPECT_EQ(FROM(library, _createLog)(), CanOk);
  EXPECT_THAT(AwaitLog("TRIGGER"), HasSubstr(";User;User;User\r\n"));
  EXPECT_THAT(AwaitLog(CallFileOf(CurrentProcessId())), HasSubstr(";NetNumber: 27, RetVal: 0x0"));
  ASSERT_TRUE(AwaitMark("seen"));

  const FrameList frames(600, CanMessage{.id = 1});
  auto count = static_cast<std::uint32_t>(frames.size());
  EXPECT_EQ(FROM(library, canWrite)(handle, frames.data(), &count), CanOk);
  EXPECT_THAT(AwaitLog(CallFileOf(CurrentProcessId()), 2), HasSubstr(";canWrite;0000F809;000;"));
});

TEST_F(LoggingFromOutside, ARequestOrAnOverflowHasEveryProcessWriteItsLog) {
  SwitchLoggingOn(kApiCalls, kSoftwareTrigger | kUserTrigger);
  const ChildProcess bystander(kBystander);
  ASSERT_TRUE(AwaitMark("open"));
  ChildProcess cause(kCause);
  EXPECT_THAT(AwaitLog(CallFileOf(bystander.Id())), HasSubstr(";NetNumber: 28, RetVal: 0x0\r\n"));
  Announce("seen");

  EXPECT_THAT(AwaitLog("TRIGGER", 2),
              HasSubstr(";Software;GENERAL;SW Buffer overflow: Handle 0000F808;\r\n"));
  AwaitLog(CallFileOf(bystander.Id()), 2);
  EXPECT_EQ(cause.Wait(), 0);
}

const Role kUnloader("unloader", [](const Arguments&) {
  const auto use = [](const SharedLibrary& library, int calls) {
    for (int call = 0; call < calls; ++call) FROM(library, canIsHandleValid)(0);
    EXPECT_EQ(FROM(library, _createLog)(), CanOk);
  };
  // While its logger is idle, and while it writes.
  for (const int calls : {0, 8000, 0, 8000}) {
    const SharedLibrary library = LoadProduct();
    use(library, calls);
    SleepFor(Millis(calls / 1000));
  }
  const SectionView section = OpenGlobalMapping();
  const auto& table = section->Handles.ProcessTable;
  EXPECT_EQ(std::count(table.begin(), table.end(), CurrentProcessId()), 1);

  static const auto* const kept = new SharedLibrary(LoadProduct());
  use(*kept, 8000);
});

TEST_F(LoggingFromOutside, UnloadingTheLibraryAndExitingNeitherHangNorCrash) {
  SwitchLoggingOn(kApiCalls, kUserTrigger);
  RunApplication(kUnloader);
}

}  // namespace
}  // namespace norvalib::test
