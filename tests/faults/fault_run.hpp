#pragma once

#include <cstdint>
#include <cstdlib>
#include <random>

namespace norvalib::test {

/// NORVALIB_LONG_RUN=<seed> asks for the long run. The short one always has the same seed.
inline const char* LongRunSeed() { return std::getenv("NORVALIB_LONG_RUN"); }

inline int Rounds(int short_run, int long_run) { return LongRunSeed() ? long_run : short_run; }

inline std::mt19937 SeededRandom() {
  return std::mt19937(LongRunSeed() ? std::strtoul(LongRunSeed(), nullptr, 10) : 1);
}

}  // namespace norvalib::test
