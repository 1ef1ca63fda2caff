#pragma once

#include <cstdint>
#include <optional>

// Times here are in the unit of CanMessage::timestamp, 100 µs.

namespace norvalib {

inline constexpr std::int64_t kTimeUnitsPerSecond = 10'000;

/// The machine's time, the same in every process.
std::uint64_t GetHostTime();

/// Starts the process clock unless it runs, and gives the host time at which it started.
std::uint64_t StartProcessClock();

/// The host time, or with `relative` the time since the start. Empty until the clock is started.
std::optional<std::uint64_t> GetProcessClock(bool relative);

/// The time since the start; 0 until the clock is started.
inline std::uint64_t ProcessTime() { return GetProcessClock(true).value_or(0); }

}  // namespace norvalib
