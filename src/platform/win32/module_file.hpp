#pragma once

#include <optional>
#include <string>

#include "platform/module.hpp"
#include "platform/win32/windows.hpp"

namespace norvalib {

/// The full path of a loaded library, or of the program for null.
std::string ModulePath(HMODULE module);

/// The product version in a file's version resource.
std::optional<Version> ReadProductVersion(const std::string& path);

}  // namespace norvalib
