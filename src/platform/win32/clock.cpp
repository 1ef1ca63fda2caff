#include "platform/clock.hpp"

#include "platform/win32/windows.hpp"

#include <mmsystem.h>

namespace norvalib {

std::uint32_t SystemMilliseconds() { return timeGetTime(); }

std::uint64_t PerformanceCounter() {
  LARGE_INTEGER counter{};
  QueryPerformanceCounter(&counter);
  return static_cast<std::uint64_t>(counter.QuadPart);
}

std::uint64_t PerformanceFrequency() {
  LARGE_INTEGER frequency{};
  QueryPerformanceFrequency(&frequency);
  return static_cast<std::uint64_t>(frequency.QuadPart);
}

void SleepFor(Millis duration) { Sleep(ToTimeout(duration)); }

LocalTime CurrentLocalTime() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute};
}

}  // namespace norvalib
