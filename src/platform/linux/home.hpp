#pragma once

#include <string>

namespace norvalib {

/// The folder that stands for the machine, with a trailing separator: NORVALIB_HOME as it was at
/// the first call, or else ".norvalib" in the user's home. It is made when it is missing.
const std::string& HomeFolder();

}  // namespace norvalib
