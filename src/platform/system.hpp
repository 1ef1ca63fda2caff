#pragma once

#include <cstdint>
#include <string>

namespace norvalib {

struct OsVersionInfo {
  bool is_nt;
  std::uint32_t major, minor;
};

/// Linux answers as a current Windows does.
OsVersionInfo QueryOsVersion();

/// A number from the system's generator for secrets.
std::uint32_t SystemRandom();

/// A message box, which blocks until the user confirms it. On Linux a line on standard error.
void ShowMessage(const std::string& text);

/// For a debugger that is attached to the process. Linux has no such channel.
void WriteDebugOutput(const std::string& text);

}  // namespace norvalib
