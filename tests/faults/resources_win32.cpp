#include "faults/resources.hpp"
#include "platform/win32/windows.hpp"

#include <tlhelp32.h>

namespace norvalib::test {
namespace {

std::size_t Threads() {
  const auto snapshot = OwnHandle(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  THREADENTRY32 thread{.dwSize = sizeof thread};
  std::size_t count = 0;
  for (BOOL more = Thread32First(snapshot.get(), &thread); more;
       more = Thread32Next(snapshot.get(), &thread)) {
    count += thread.th32OwnerProcessID == GetCurrentProcessId();
  }
  return count;
}

// Wine keeps no count, so every value that a handle of ours could have is tried.
std::size_t Handles() {
  std::size_t count = 0;
  for (std::uintptr_t value = 4; value < 0x4000; value += 4) {
    DWORD flags = 0;
    count += GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags) != 0;
  }
  return count;
}

}  // namespace

Resources Resources::Now() { return {Threads(), Handles(), 0, 0}; }

}  // namespace norvalib::test
