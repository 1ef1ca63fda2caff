// Status, measurements and time.

#include "api/call.hpp"
#include "base/process_clock.hpp"

using namespace norvalib;

namespace {

constexpr std::int32_t kMaxLevelValue = 2047;

std::optional<std::uint32_t> TimestampBaseOf(Net net) {
  constexpr Net kLastTervalonNet = 14;
  constexpr Net kLastPc104Net = 47;
  if (net <= kLastTervalonNet || IsVirtualNet(net)) return 100'000;
  if (net > kLastPc104Net || ChannelOf(net) == 2) return std::nullopt;
  return net < kFirstVirtualNet ? 100'000 : 1'000;
}

}  // namespace

NORVALIB_API canStatus(uint32_t handle, CanStatusBlock* status) {
  static_assert(sizeof(CanStatusBlock) == 32);
  return Call(__func__, handle).OnObject([&](cIFC& ifc) -> Result {
    return status ? ifc.GetStatus(*status) : ErrInvalidParameter;
  });
}

NORVALIB_API canGetCounterExtended(uint32_t handle, uint32_t counters[CanCounterWords]) {
  return Call(__func__, handle).OnObject([&](cIFC& ifc) -> Result {
    if (!counters) return ErrInvalidParameter;
    return ifc.GetCounterExtended(std::span<uint32_t, CanCounterWords>(counters, CanCounterWords));
  });
}

NORVALIB_API canResetCounter(uint32_t handle) {
  return Call(__func__, handle).OnObject([](cIFC& ifc) { return ifc.ResetCounter(); });
}

NORVALIB_API canGetBusloadExtended(uint32_t handle, BusloadRecord* record) {
  return Call(__func__, handle).OnObject([&](cIFC& ifc) -> Result {
    return record ? ifc.GetBusloadExtended(*record) : ErrInvalidParameter;
  });
}

NORVALIB_API canEnableBusloadFiltered(uint32_t handle, uint32_t mode) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    data.BusloadFilteredMode = mode;
    return CanOk;
  });
}

NORVALIB_API canGetBusloadFiltered(uint32_t handle, BusloadRecord* record) {
  return Call(__func__, handle).OnObject([&](cIFC& ifc) -> Result {
    if (!record) return ErrInvalidParameter;
    return ifc.Data().BusloadFilteredMode == CanBusloadOff ? ifc.GetBusloadExtended(*record)
                                                           : ifc.GetBusloadFiltered(*record);
  });
}

NORVALIB_API canGetCanLevel(uint32_t handle, uint32_t mode, int32_t value, double* first,
                            double* second) {
  return Call(__func__, handle)
      .OnCommand(value <= kMaxLevelValue && first && second, [&](cIFC& ifc) {
        return ifc.GetCanLevel(mode, static_cast<uint32_t>(value), *first, *second);
      });
}

NORVALIB_API canGetCanLevelHist(uint32_t handle, uint32_t restart, LevelHistResult* result) {
  Call call(__func__, handle);
  return call.BadHandleAt(Position{5}).OnObject([&](cIFC& ifc) {
    if (!result) return call.Fail(Position{10});
    return Serialised(ifc, [&] { return call.Exit(ifc.GetCanLevelHist(restart != 0, *result)); });
  });
}

NORVALIB_API canGetDiffTimeLastFrame(uint32_t handle, int32_t* milliseconds) {
  Call call(__func__, handle);
  return call.OnSection(ErrInvalidHandle, [&](Section&) -> Result {
    if (!milliseconds) return ErrInvalidParameter;
    return call.OnObject([&](cIFC& ifc) { return ifc.GetDiffTimeLastFrame(*milliseconds); });
  });
}

NORVALIB_API canGetTime(uint32_t) { return CanOk; }

NORVALIB_API canGetSystemTime(uint64_t* now, uint64_t* service_start) {
  return Call::Unrecorded().OnSection(ErrInvalidParameter, [&](Section& section) {
    if (!now || !service_start) return ErrInvalidParameter;
    const auto time = GetProcessClock(false);
    if (!time) return ErrAccessFailed;
    *now = *time;
    *service_start = section.Handles.ServiceStartTime;
    return CanOk;
  });
}

NORVALIB_API canGetSyncTimer(uint32_t handle, uint32_t* device_time, uint64_t* host_time) {
  return Call(__func__, handle).OnObject([&](cIFC& ifc) {
    if (!device_time || !host_time) return ErrInvalidParameter;
    const NamedLock lock = WaitNamedMutex(kSyncMutexName);
    if (!lock) return ErrMutexTimeout;
    *device_time = ifc.NetState().NetSyncRecord.device_time;
    *host_time = ifc.NetState().NetSyncRecord.host_time;
    return CanOk;
  });
}

NORVALIB_API canGetDeviceTimestampBase(uint32_t net, uint32_t* units_per_second) {
  return Call(__func__).OnSection(ErrInvalidParameter, [&](Section&) {
    if (!units_per_second) return ErrInvalidParameter;
    if (const auto base = TimestampBaseOf(net)) *units_per_second = *base;
    return CanOk;
  });
}
