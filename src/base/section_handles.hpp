#pragma once

#include "base/can.hpp"
#include "base/shared_word.hpp"

// What the shared section holds about processes and handles.

namespace norvalib {

inline constexpr std::size_t kMaxProcesses = 512;
inline constexpr std::size_t kMaxPathLength = 260;

/// Set in HandleNet, beside the net, while the slot is in use.
inline constexpr std::uint32_t kNetOpenMark = 0x80000000;

struct HandleTable {
  // Written under the open mutex. An owner without a value marks a slot whose open or close is
  // under way or was left unfinished; the slot is not free until the sweep has closed it.
  std::array<SharedWord, kSlotCount> HandleValue;
  std::array<SharedWord, kSlotCount> HandleOwnerPid;
  std::array<SharedByte, kSlotCount> HandleReadBusy;
  std::array<SharedByte, kSlotCount> HandleWriteBusy;
  SharedWord HandleCount;  ///< At least the highest open slot + 1.
  std::array<SharedWord, kMaxProcesses> ProcessTable;
  std::array<SharedWord, kSlotCount> HandleNet;

  std::array<SharedWord, 2> TervalonStatusWord;
  SharedWord VirtualTervalon;
  SharedWord MillisecondTick;
  SharedWord ServicePid;
  SharedWord IsNtPlatform;
  SharedText<kMaxPathLength> InstallPath;  ///< For applications to read. The service has its own.
  SharedWord TOLVaDisabled;
  SharedWord BasisPriority;
  SharedWord ServiceReady;
  SharedWord UserTriggerEnabled;
  SharedWord ServiceLoggingActive;
  SharedWord SynchronizeTimestamp;
  SharedLong ServiceStartTime;
  SharedWord FlagFlashDRAVUS;
  SharedWord ResetDRAVUSHalvor;
  SharedWord MaxIdleTimeDRAVUS;

  // Which request the command block holds, and which device has yet to take it.
  SharedWord CommandSerial;
  SharedWord CommandAddressee;
};

struct RangeFilter {
  std::int32_t from, to;
  std::uint32_t kind;
};

/// `high` is data bytes 0 to 3 and `low` bytes 4 to 7, first byte on top.
struct DataFilter {
  std::uint32_t id_mask, low_mask, high_mask;
  std::uint32_t id_pattern, unused, low_pattern, high_pattern;
  std::uint32_t kind;
  std::array<std::uint32_t, 2> spare;
};

using EmulatedRegisters = std::array<std::uint32_t, CanFilterEmuWords>;

struct BusloadCounts {
  SharedWord standard_frames, standard_bytes, extended_frames, extended_bytes;
};

inline constexpr std::size_t kFilterListSize = 10;
inline constexpr std::size_t kMaxNameLength = 259;

/// One slot's part of HandleDataTable.
struct HandleData {
  SharedWord HandleMode;
  std::array<SharedByte, CanIdWindowSize> IdEnableMap;
  SharedWord HandleStatusWord;
  SharedWord IdEnabledCount;
  SharedInt IdOffset;
  SharedByte AllIdsEnabled;
  SharedWord FilterMode;
  SharedList<RangeFilter, kFilterListSize> RangeFilterList;
  SharedList<DataFilter, kFilterListSize> DataFilterList;
  struct {
    SharedWord mode;
    SharedRecord<EmulatedRegisters> registers;
  } HwFilterEmu;
  SharedInt TxTimeout;
  SharedInt RxTimeout;
  SharedText<kMaxNameLength> HandleAppName, UserRxEventName, UserErrEventName;
  SharedByte TxAckPending;  ///< A confirmed transmit's ticket, cleared by the echo of TxAckMessage.
  SharedRecord<CanMessage> TxAckMessage;
  SharedWord EepromChallengeAnswer;
  SharedWord EepromChallengeLevel;  ///< The level that the challenge was drawn for.
  SharedWord EepromAccessLevel;
  SharedByte ReadBreak;
  SharedRecord<BusloadRecord> HandleBusloadRecord;
  BusloadCounts HandleBusloadCounts;
  SharedWord BusloadFilteredMode;
  SharedWord HandleOpenFlags;
};

}  // namespace norvalib
