#pragma once

#include <string>

#include "base/can.hpp"
#include "base/text.hpp"
#include "platform/module.hpp"
#include "platform/named_mutex.hpp"
#include "platform/process.hpp"

// The names of everything that the service and the applications share.

namespace norvalib {

inline std::string AppendVersionSuffix(const std::string& name) {
  return name + '_' + GetDllVersion().Text();
}

inline std::string SectionName() {
  return AppendVersionSuffix("Global\\NORVALIBGlobalVarMappingObject");
}

/// Held for the whole of a command, by any process. It exists while a service runs.
inline constexpr char kOpenMutexName[] = "Global\\VMK_CANOPEN_MUTEX";

/// Held for the moment that it takes to copy the command block.
inline constexpr char kCommandMutexName[] = "Global\\VMK_KONF_MUTEX";

/// Set when the command block has been answered.
inline constexpr char kCommandDoneEventName[] = "Global\\VMK_KONF_DONE_EVENT";

inline constexpr char kSyncMutexName[] = "Global\\VMK_CANGETSYNC_MUTEX";
inline constexpr char kCustomMapMutexName[] = "Global\\VMK_MUTEX_NORVALIX_CREATE_CUSTOM_SHARED_MEM";
inline constexpr char kDeviceTriggerEventName[] = "Global\\VMK_EVENT_NORVALIX_LOGGING_TRIGGER_HWSW";
inline constexpr char kUserTriggerEventName[] =
    "Global\\VMK_EVENT_NORVALIX_LOGGING_TRIGGER_USER_GLOBAL";

inline std::string ProcessTriggerEventName(ProcessId process) {
  return Format("Global\\VMK_EVENT_NORVALIX_LOGGING_TRIGGER_USER_ID_%X", process);
}

inline std::string DoorbellName(DeviceId id) { return Format("Global\\VMK_KONF_EVENT%02u", id); }

inline std::string TxEventName(Net net) { return Format("Global\\VMK_TX_EVENT%02u", net); }
inline std::string TxMutexName(Net net) { return Format("Global\\VMK_TX_MUTEX%02u", net); }
inline std::string DistMutexName(Net net) { return Format("Global\\VMK_DISTDATA_MUTEX%02u", net); }

/// Set when a transmit ring that was full has room again.
inline std::string TxRoomEventName(Net net) { return Format("Global\\VMK_TXROOM_EVENT%02u", net); }

inline std::string RxMutexName(Slot slot) { return Format("Global\\VMK_RX_MUTEX%03u", slot); }
inline std::string RxEventName(Slot slot) { return Format("Global\\VMK_RX_EVENT%04u", slot); }
inline std::string ErEventName(Slot slot) { return Format("Global\\VMK_ER_EVENT%04u", slot); }
inline std::string TxAckEventName(Slot slot) { return Format("Global\\VMK_TXACK_EVENT%03u", slot); }

/// How long a caller waits for one of the machine-wide mutexes.
inline constexpr Millis kGlobalMutexLimit = 10s;

/// Opens the mutex and blocks for it. The lock is false after the limit, and at once when no such
/// mutex exists. Its end releases the mutex.
inline NamedLock WaitNamedMutex(const char* name, Millis limit = kGlobalMutexLimit) {
  return NamedLock(NamedMutex::Open(name), limit);
}

}  // namespace norvalib
