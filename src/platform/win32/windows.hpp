#pragma once

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <memory>

#include "platform/clock.hpp"

namespace norvalib {

/// Closes the handle with its last holder. Null for either of Windows' two invalid values.
inline std::shared_ptr<void> OwnHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return {handle, CloseHandle};
}

inline DWORD ToTimeout(Millis limit) {
  return static_cast<DWORD>(std::clamp<Millis::rep>(limit.count(), 0, INFINITE));
}

/// The attributes of every named object. They give the system and the administrators full access,
/// and every authenticated user what it takes to map, wait, signal and release. Null when the
/// descriptor cannot be built.
SECURITY_ATTRIBUTES* SharedSecurityAttributes();

}  // namespace norvalib
