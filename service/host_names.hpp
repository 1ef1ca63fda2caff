#pragma once

namespace norvalib {

/// The host's name with the Windows service manager, and its file name.
inline constexpr char kServiceName[] = "NORVALIB";
inline constexpr char kHostProgram[] = "norvalib-service";

/// Ends a host that the service manager does not run.
inline constexpr char kHostStopEventName[] = "Global\\VMK_SERVICE_STOP_EVENT";

/// Held by the application that is bringing the host up.
inline constexpr char kHostStartMutexName[] = "Global\\VMK_SERVICE_START_MUTEX";

}  // namespace norvalib
