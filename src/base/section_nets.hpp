#pragma once

#include "base/section_handles.hpp"

// What the shared section holds about nets and devices.

namespace norvalib {

inline constexpr std::int32_t kNoOwner = -1;

struct Coupling {
  Net partner;
  std::uint32_t mode;  ///< CanCoupling...
};

/// One net's part of NetTable.
struct NetData {
  SharedByte NetAvailable;   ///< Its hardware is there and usable.
  SharedByte NetOpenPermit;  ///< It may be opened before that is known; the probe then decides.
  SharedByte NetOnline;      ///< Its channel runs.
  SharedInt NetBaud;
  SharedWord NetDeviceIndex;
  SharedInt NetOwnerSlot;
  SharedWord NetReady;  ///< 1 while it accepts frames and commands.
  SharedWord NetBaudSet;
  SharedWord NetControllerStatus;
  SharedWord NetErrorWord;
  SharedWord NetErrorFlags;
  SharedWord NetModeWord;
  SharedRecord<BusloadRecord> NetBusloadRecord;
  BusloadCounts NetBusloadCounts;
  SharedByte NetPresent;        ///< Its hardware has been detected.
  SharedByte NetProbeOnDemand;  ///< Only a probe can tell whether its hardware is there.
  struct {
    SharedWord device_time, reserved;
    SharedLong host_time;
  } NetSyncRecord;  ///< Under the sync mutex.
  SharedRecord<Coupling> NetCoupling;
  SharedWord NetPortSelector;
  SharedList<BridgeEntry, CanBridgeEntries> BridgeTable;
  SharedWord BridgeTargetCount;
};

inline constexpr std::size_t kMaxJ2534NameLength = 80;

struct NetTable {
  std::array<NetData, kNetCount> Nets;

  // The substitute for nets 21 and 22 that is in use.
  SharedWord RedirDravus2x4, RedirPellaro, RedirDravusVH;

  std::array<SharedText<kMaxJ2534NameLength>, 2> J2534DeviceName;
  SharedWord J2534NamesPid;
};

/// One device's part of DeviceInfoTable.
struct DeviceInfo {
  SharedWord DeviceState;
  std::array<SharedWord, 3> DeviceVersion;
  SharedWord DeviceFirmwareInfo;
  std::array<SharedWord, CanCounterWords> FrameCounters;
  SharedWord DeviceBusy;  ///< While it is set, the senders of commands wait without limit.
};

struct LevelHistogram {
  SharedWord sampling;
  SharedWord samples;
  std::array<SharedWord, CanLevelBins> first, second;
};

/// One net's part of DeviceInfoTable.
struct NetInfo {
  SharedWord NetStatusWord;
  SharedWord NetLastFrameTime;
  LevelHistogram Levels;
};

struct DeviceInfoTable {
  std::array<DeviceInfo, kDeviceCount> Devices;
  std::array<NetInfo, kNetCount> Nets;
};

}  // namespace norvalib
