// The host among Windows' pipes, and under its service manager.

#include "platform/win32/windows.hpp"
#include "service/host_test.hpp"

namespace norvalib::test {
namespace {

TEST_F(Host, KeepsNoPipeOfTheApplicationThatBroughtItUp) {
  SECURITY_ATTRIBUTES inherited{.nLength = sizeof inherited, .bInheritHandle = TRUE};
  HANDLE output = nullptr, input = nullptr;
  ASSERT_TRUE(CreatePipe(&output, &input, &inherited, 0));
  const auto owned = OwnHandle(output);

  std::string line;
  for (const std::string& word : kVisitor.Command()) line += '"' + word + "\" ";
  STARTUPINFOA startup{.cb = sizeof startup,
                       .dwFlags = STARTF_USESTDHANDLES,
                       .hStdOutput = input,
                       .hStdError = input};
  PROCESS_INFORMATION started{};
  ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                             &startup, &started));
  CloseHandle(started.hThread);
  CloseHandle(input);
  ASSERT_EQ(AwaitExit({started.dwProcessId, started.hProcess}, kPatience), 0);

  EXPECT_TRUE(
      Eventually([&] { return !PeekNamedPipe(output, nullptr, 0, nullptr, nullptr, nullptr); }));
  EXPECT_TRUE(IsProcessAlive(ServiceProcess()));
}

TEST_F(Host, ThatIsInstalledIsStartedAndStoppedThroughTheServiceManager) {
  const std::shared_ptr<SC_HANDLE__> manager(
      OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS), CloseServiceHandle);
  const std::string program = '"' + HostProgram() + ".exe\"";
  const std::shared_ptr<SC_HANDLE__> service(
      CreateServiceA(manager.get(), "NORVALIB", nullptr, SERVICE_ALL_ACCESS,
                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                     program.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr),
      [](SC_HANDLE installed) {
        DeleteService(installed);
        CloseServiceHandle(installed);
      });
  ASSERT_TRUE(service);
  const auto status = [&] {
    SERVICE_STATUS_PROCESS found{};
    DWORD size = 0;
    QueryServiceStatusEx(service.get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&found),
                         sizeof found, &size);
    return found;
  };

  RunApplication(kVisitor);
  EXPECT_EQ(status().dwCurrentState, DWORD{SERVICE_RUNNING});
  EXPECT_EQ(status().dwProcessId, ServiceProcess());
  StopHost();
  EXPECT_EQ(status().dwCurrentState, DWORD{SERVICE_STOPPED});
  EXPECT_EQ(status().dwWin32ExitCode, 0u);
}

}  // namespace
}  // namespace norvalib::test
