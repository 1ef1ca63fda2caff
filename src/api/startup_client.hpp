#pragma once

#include "base/can.hpp"
#include "platform/module.hpp"

// Calls of the start-up library, which is loaded for each of them. All may block.

namespace norvalib {

/// CanOk also when there is no start-up library.
Result SynchroniseWithStartup();

/// After CanOk the service's section should exist.
Result BringServiceUp();

Result QueryRunningVersion(Version& version);

}  // namespace norvalib
