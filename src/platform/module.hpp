#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace norvalib {

struct Version {
  std::uint32_t major, minor, build, revision;

  bool operator==(const Version&) const = default;

  /// "1.0.0.0"
  std::string Text() const {
    return std::to_string(major) + '.' + std::to_string(minor) + '.' + std::to_string(build) + '.' +
           std::to_string(revision);
  }
};

/// The product version of the library or program that holds this code.
Version GetDllVersion();

/// The full path of the library or program that holds this code.
std::string OwnModulePath();

/// Keeps this code loaded until the process ends, for the sake of threads that never stop.
void PinOwnModule();

/// Defined by the library. Runs when the last FreeLibrary unloads it from a process that lives on,
/// under the loader's lock: it must not wait for a thread to start or end. It does not run when the
/// process ends, nor on Linux, where the library stays loaded once it is.
void OnLibraryUnload();

}  // namespace norvalib
