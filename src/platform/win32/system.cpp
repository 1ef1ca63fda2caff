#include "platform/system.hpp"

#include <random>

#include "platform/win32/windows.hpp"

namespace norvalib {

OsVersionInfo QueryOsVersion() {
  OSVERSIONINFOA info{.dwOSVersionInfoSize = sizeof info};
  GetVersionExA(&info);
  return {info.dwPlatformId == VER_PLATFORM_WIN32_NT, info.dwMajorVersion, info.dwMinorVersion};
}

std::uint32_t SystemRandom() { return std::random_device("rand_s")(); }

void ShowMessage(const std::string& text) { MessageBoxA(GetFocus(), text.c_str(), "", MB_OK); }

void WriteDebugOutput(const std::string& text) { OutputDebugStringA(text.c_str()); }

}  // namespace norvalib
