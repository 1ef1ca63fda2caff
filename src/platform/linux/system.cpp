#include "platform/system.hpp"

#include <cstdio>
#include <random>

namespace norvalib {

OsVersionInfo QueryOsVersion() { return {.is_nt = true, .major = 10, .minor = 0}; }

std::uint32_t SystemRandom() { return std::random_device("/dev/urandom")(); }

void ShowMessage(const std::string& text) { std::fprintf(stderr, "%s\n", text.c_str()); }

void WriteDebugOutput(const std::string&) {}

}  // namespace norvalib
