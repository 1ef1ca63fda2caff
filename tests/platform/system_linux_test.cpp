// What only the Linux layer has to get right.

#include <sys/stat.h>

#include "platform/file.hpp"
#include "platform/linux/home.hpp"
#include "platform/named_event.hpp"
#include "support/child_process.hpp"
#include "support/machine_test.hpp"

namespace norvalib::test {
namespace {

using Linux = MachineTest;

const Role kStranger("stranger", [](const Arguments&) {
  EXPECT_FALSE(NamedEvent::Open("Global\\ours"));
  EXPECT_EQ(RegKey::Open("SOFTWARE\\ByHand").QueryDword("Number"), 16u);
  EXPECT_EQ(RegKey::Open("SOFTWARE\\ByHand").QueryString("Text"), "C:\\x");
  EXPECT_FALSE(RegKey::Open(kProductKey));
});

TEST_F(Linux, AnotherHomeFolderIsAnotherMachine) {
  const auto ours = NamedEvent::Create("Global\\ours", ResetMode::Auto);
  PutFile("other/registry.ini", "[SOFTWARE\\ByHand]\r\nNumber = 0x10\r\nText=\"C:\\x\"\n");
  Arguments command = kStranger.Command();
  command.insert(command.begin(), {"env", "NORVALIB_HOME=" + InstallFolder() + "other"});
  EXPECT_EQ(ChildProcess(command).Wait(), 0);
}

TEST_F(Linux, NamesFromApplicationsCannotEscapeOrBlock) {
  const auto event = NamedEvent::Create("/../../escaped", ResetMode::Auto);
  EXPECT_TRUE(event);
  EXPECT_THAT(ListFiles(HomeFolder()), ::testing::UnorderedElementsAre("holders", "registry.ini"));

  EXPECT_FALSE(RegKey::Create(kProductKey).SetString("Name", "x\"\n[Injected]\n\""));

  ASSERT_EQ(mkfifo("pipe", S_IRWXU), 0);
  EXPECT_FALSE(File::Open("pipe", File::Mode::Replace));
}

}  // namespace
}  // namespace norvalib::test
