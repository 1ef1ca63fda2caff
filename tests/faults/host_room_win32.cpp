#include <string>

#include "faults/host_room.hpp"
#include "platform/win32/windows.hpp"

namespace norvalib::test {
namespace {

// Windows has no such limit, but under Wine this process is also a Linux one, which can have one,
// and which hands it on to the processes that it starts. Wine runs a Linux program as a direct
// child when it waits for it.
bool LimitFileSize(const std::string& bytes) {
  using RunLinuxProgram = LONG(WINAPI*)(char* const* arguments, int wait);
  const auto run = reinterpret_cast<RunLinuxProgram>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("ntdll"), "__wine_unix_spawnvp")));
  if (!run) return false;
  std::string shell = "/bin/sh", option = "-c";
  std::string command = "exec prlimit --pid $PPID --fsize=" + bytes + ':';
  char* const arguments[] = {shell.data(), option.data(), command.data(), nullptr};
  return run(arguments, TRUE) == 0;
}

}  // namespace

// Linux would end the host at the first write beyond the limit; scripts/wine-run has it fail.
bool StartHostWithRoom(ProductTest& test, std::uint64_t bytes) {
  if (!LimitFileSize(std::to_string(bytes))) return false;
  test.StartHost();
  return LimitFileSize("unlimited") && test.host;
}

}  // namespace norvalib::test
