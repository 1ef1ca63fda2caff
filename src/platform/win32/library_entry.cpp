#include "platform/module.hpp"
#include "platform/win32/windows.hpp"

#include <mmsystem.h>

namespace {
constexpr UINT kTimerPeriodMs = 1;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID process_ends) {
  if (reason == DLL_PROCESS_ATTACH) {
    timeBeginPeriod(kTimerPeriodMs);
    return norvalib::SharedSecurityAttributes() != nullptr;
  }
  if (reason == DLL_PROCESS_DETACH) {
    // When the process ends its other threads are already gone, perhaps with our locks held.
    if (!process_ends) norvalib::OnLibraryUnload();
    timeEndPeriod(kTimerPeriodMs);
  }
  return TRUE;
}
