// What only the Windows layer has to get right.

#include "platform/hardware.hpp"
#include "platform/named_mutex.hpp"
#include "platform/shared_section.hpp"
#include "platform/win32/module_file.hpp"
#include "support/child_process.hpp"
#include "support/machine_test.hpp"

#include <sddl.h>
#include <winioctl.h>

namespace norvalib::test {
namespace {

using Windows = MachineTest;

/// Who may do what with the object, which this closes.
std::string AccessListOf(HANDLE object) {
  const auto owned = OwnHandle(object);
  alignas(DWORD) BYTE descriptor[1024];
  DWORD size = 0;
  char* text = nullptr;
  if (!GetKernelObjectSecurity(object, DACL_SECURITY_INFORMATION, descriptor, sizeof descriptor,
                               &size) ||
      !ConvertSecurityDescriptorToStringSecurityDescriptorA(
          descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr)) {
    return "unreadable";
  }
  const std::shared_ptr<void> freed(text, LocalFree);
  return text;
}

TEST_F(Windows, AuthenticatedUsersMayUseTheNamedObjectsButNotTakeThemOver) {
  const auto event = NamedEvent::Create("Global\\e", ResetMode::Auto);
  const auto mutex = NamedMutex::Create("Global\\m");
  const auto section = SharedSection::Create("Global\\s", 1);
  for (const HANDLE object :
       {OpenEventA(READ_CONTROL, FALSE, "Global\\e"), OpenMutexA(READ_CONTROL, FALSE, "Global\\m"),
        OpenFileMappingA(READ_CONTROL, FALSE, "Global\\s")}) {
    EXPECT_THAT(AccessListOf(object),
                ::testing::MatchesRegex("D:\\(A;;\\w+;;;SY\\)\\(A;;\\w+;;;BA\\)"
                                        "\\(A;;0x120007;;;AU\\)"));
  }
}

const Role kUnapproachable("unapproachable", [](const Arguments&) {
  PSECURITY_DESCRIPTOR only_to_end = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorA(
      "O:SYD:(A;;0x1;;;WD)", SDDL_REVISION_1, &only_to_end, nullptr));
  ASSERT_TRUE(SetKernelObjectSecurity(
      GetCurrentProcess(), OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, only_to_end));
  Announce("closed");
  EXPECT_TRUE(AwaitMark("done"));
});

TEST_F(Windows, AProcessThatMayNotBeOpenedIsAlive) {
  ChildProcess child(kUnapproachable);
  // With the privilege to debug, an administrator may open any process.
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES, &token));
  ASSERT_TRUE(AdjustTokenPrivileges(OwnHandle(token).get(), TRUE, nullptr, 0, nullptr, nullptr));
  ASSERT_TRUE(AwaitMark("closed"));
  EXPECT_EQ(OwnHandle(OpenProcess(SYNCHRONIZE, FALSE, child.Id())), nullptr);
  EXPECT_TRUE(IsProcessAlive(child.Id()));
  EXPECT_TRUE(ProcessWatch(child.Id()).IsAlive());
  Announce("done");
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(Windows, TheProductCarriesItsVersionAndTheCallerItsSession) {
  for (const char* file : {"NORVALIB.DLL", "NORVALIBShdSw.dll", "norvalib-service.exe"}) {
    EXPECT_EQ(ReadProductVersion(ProductFolder() + file), GetDllVersion()) << file;
  }
  EXPECT_EQ(ReadProductVersion(ProductFolder() + "missing.dll"), std::nullopt);

  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(GetCallerSessionId(), session);
}

TEST_F(Windows, ControlsReachADriverAndAccessesStayInsideAWindow) {
  const auto driver = RealHardware().OpenDriver("\\\\.\\MountPointManager", Sharing::Shared);
  ASSERT_TRUE(driver);
  const DWORD query_points = CTL_CODE('m', 2, METHOD_BUFFERED, FILE_ANY_ACCESS);
  std::vector<std::uint8_t> any_point(24), points(64 * 1024);
  EXPECT_GE(driver->Control(query_points, any_point, points), 8u);
  EXPECT_EQ(driver->Control(query_points, {}, {}), std::nullopt);

  std::array<std::uint32_t, 3> card{};
  const auto window = RealHardware().OpenWindow(reinterpret_cast<std::uintptr_t>(&card), 8);
  window->Write32(0, 0x11223344);
  window->Write16(6, 0x5566);
  window->Write32(6, 1);
  window->Write16(8, 1);
  EXPECT_THAT(card, ::testing::ElementsAre(0x11223344, 0x55660000, 0));
  EXPECT_EQ(window->Read16(2), 0x1122);
  EXPECT_EQ(window->Read32(6), 0xFFFFFFFF);
  EXPECT_EQ(window->Read32(SIZE_MAX - 1), 0xFFFFFFFF);
}

}  // namespace
}  // namespace norvalib::test
