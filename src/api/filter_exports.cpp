// What a handle receives, what a device forwards, and which nets are coupled.

#include "api/call.hpp"
#include "core/filter.hpp"

using namespace norvalib;

namespace {

constexpr std::int32_t kLowestIdOffset = 1 - CanIdWindowSize;
constexpr std::int32_t kHighestIdOffset = kMaxExtendedId + 1 - CanIdWindowSize;

/// The bit above a 29-bit identifier: the end of any range, and no part of a pattern.
constexpr std::uint32_t kAboveAllIds = kMaxExtendedId + 1;

bool IsFilterKind(std::uint32_t kind) { return kind == CanFilterBlock || kind == CanFilterPass; }

/// False when the identifier was in that state already.
bool SetEnabled(HandleData& data, std::uint32_t position, bool enabled) {
  if (static_cast<bool>(data.IdEnableMap[position].exchange(enabled)) == enabled) return false;
  data.IdEnabledCount += enabled ? 1 : -1;
  return true;
}

Result ChangeId(HandleData& data, std::uint32_t id, bool enabled, Result unchanged) {
  const std::uint32_t position = WindowPosition(id, data.IdOffset);
  if (position == CanIdWindowSize) return ErrInvalidParameter;
  return SetEnabled(data, position, enabled) ? CanOk : unchanged;
}

Result SetBridgeFilter(const Call& call, cIFC& ifc, std::uint32_t partner, BridgeEntry entry) {
  Section& section = *ProcessState::Get().Shared();
  const auto partner_slot = HandleToSlot(section, partner);
  if (!partner_slot) return call.Fail(Position{10}, ErrInvalidHandle);
  const Net target = entry.target_net = section.NetOfSlot(*partner_slot);
  if (DeviceOf(target) != DeviceOf(ifc.GetNet()) || target == ifc.GetNet()) {
    return ErrInvalidParameter;
  }
  if (!ifc.NetState().NetBaudSet || !section.OfNet(target).NetBaudSet) return ErrNetNotInitialised;
  return Serialised(ifc, [&] { return call.Exit(ifc.SetBridgeFilter(entry)); });
}

bool IsCoupling(Net net, Net virtual_net, std::uint32_t mode) {
  return net < kNetCount && !IsVirtualNet(net) && IsVirtualNet(virtual_net) &&
         ChannelOf(virtual_net) == 0 && mode <= CanCouplingJoin;
}

}  // namespace

NORVALIB_API canSetFilterMode(uint32_t handle, uint32_t mode) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    if (mode > CanFilterNone) return ErrInvalidParameter;
    data.FilterMode = mode;
    return CanOk;
  });
}

NORVALIB_API canGetFilterMode(uint32_t handle, uint32_t* mode) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    return Give(mode, data.FilterMode);
  });
}

NORVALIB_API canIdAdd(uint32_t handle, uint32_t id) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    return ChangeId(data, id, true, ErrIdEnabled);
  });
}

NORVALIB_API canIdDelete(uint32_t handle, uint32_t id) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    return ChangeId(data, id, false, ErrIdNotEnabled);
  });
}

NORVALIB_API canIdAddArray(uint32_t handle, const uint8_t flags[CanIdWindowSize]) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    if (!flags) return ErrInvalidParameter;
    for (std::uint32_t position = 0; position < CanIdWindowSize; ++position) {
      if (flags[position]) SetEnabled(data, position, true);
    }
    return CanOk;
  });
}

NORVALIB_API canIdDeleteArray(uint32_t handle) {
  return Call(__func__, handle).OnEntries([](HandleData& data) {
    ClearWords(data.IdEnableMap);
    data.IdEnabledCount = 0;
    return CanOk;
  });
}

NORVALIB_API canIDStatus(uint32_t handle, uint8_t flags[CanIdWindowSize]) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    if (!flags) return ErrInvalidParameter;
    std::copy(data.IdEnableMap.begin(), data.IdEnableMap.end(), flags);
    return CanOk;
  });
}

NORVALIB_API canEnableAllIds(uint32_t handle, uint8_t on) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    data.AllIdsEnabled = on != 0;
    return CanOk;
  });
}

NORVALIB_API canAreAllIdsEnabled(uint32_t handle, uint8_t* on) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    return Give(on, data.AllIdsEnabled != 0);
  });
}

NORVALIB_API canSetIdOffset(uint32_t handle, int32_t offset) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    if (offset < kLowestIdOffset || offset > kHighestIdOffset) return ErrInvalidParameter;
    data.IdOffset = offset;
    return CanOk;
  });
}

NORVALIB_API canGetIdOffset(uint32_t handle, int32_t* offset) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    return Give(offset, data.IdOffset);
  });
}

NORVALIB_API canSetFilterJ2534(uint32_t handle, uint32_t kind, uint32_t from, uint32_t to) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    if (data.RangeFilterList.Full()) return ErrFilterListFull;
    if (!IsFilterKind(kind) || from > to || to > kAboveAllIds) return ErrInvalidParameter;
    const RangeFilter range{static_cast<int32_t>(from), static_cast<int32_t>(to), kind};
    return data.RangeFilterList.Append(range) ? CanOk : ErrFilterListFull;
  });
}

NORVALIB_API canDeleteFilterJ2534(uint32_t handle) {
  return Call(__func__, handle).OnEntries([](HandleData& data) {
    data.RangeFilterList.Clear();
    return CanOk;
  });
}

NORVALIB_API canSetFilterJ2534_2(uint32_t handle, int32_t kind, uint32_t mask_id,
                                 uint32_t mask_high, uint32_t mask_low, uint32_t pattern_id,
                                 uint32_t pattern_high, uint32_t pattern_low) {
  const DataFilter filter{.id_mask = mask_id & ~kAboveAllIds,
                          .low_mask = mask_low,
                          .high_mask = mask_high,
                          .id_pattern = pattern_id & ~kAboveAllIds,
                          .low_pattern = pattern_low,
                          .high_pattern = pattern_high,
                          .kind = static_cast<uint32_t>(kind)};
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    if (data.DataFilterList.Full()) return ErrDataFilterListFull;
    if (!IsFilterKind(filter.kind)) return ErrInvalidParameter;
    return data.DataFilterList.Append(filter) ? CanOk : ErrDataFilterListFull;
  });
}

NORVALIB_API canDeleteFilterJ2534_2(uint32_t handle) {
  return Call(__func__, handle).OnEntries([](HandleData& data) {
    data.DataFilterList.Clear();
    return CanOk;
  });
}

NORVALIB_API canSetHWFilterEmu(uint32_t handle, uint32_t mode,
                               const uint32_t words[CanFilterEmuWords]) {
  return Call(__func__, handle).OnEntries([&](HandleData& data) {
    if (mode > CanEmuClosed || !words) return ErrInvalidParameter;
    EmulatedRegisters registers;
    std::copy_n(words, registers.size(), registers.begin());
    data.HwFilterEmu.registers.Store(registers);
    data.HwFilterEmu.mode = mode;
    return CanOk;
  });
}

NORVALIB_API canSetBridgeFilter(uint32_t handle, uint32_t partner, uint32_t id, uint32_t mask,
                                uint32_t extra) {
  Call call(__func__, handle);
  return call.WithoutAttaching().BadHandleAt(Position{5}).OnObject([&](cIFC& ifc) {
    return SetBridgeFilter(call, ifc, partner, {.id = id, .mask = mask, .extra = extra});
  });
}

NORVALIB_API canClearBridgeFilter(uint32_t handle, int32_t target_net, int32_t id, int32_t mask,
                                  int32_t extra) {
  const auto entry = std::bit_cast<BridgeEntry>(std::array{target_net, id, mask, extra});
  Call call(__func__, handle);
  return call.WithoutAttaching().BadHandleAt(Position{5}).OnCommand([&](cIFC& ifc) {
    return call.Exit(ifc.ClearBridgeFilter(entry));
  });
}

NORVALIB_API canGetBridgeFilters(uint32_t handle, uint32_t* count, BridgeEntry* entries) {
  Call call(__func__, handle);
  return call.WithoutAttaching().BadHandleAt(Position{5}).OnObject([&](cIFC& ifc) {
    if (!count || !entries) return call.Fail(Position{10});
    return Serialised(ifc, [&] { return call.Exit(ifc.GetBridgeFilters(*count, entries)); });
  });
}

NORVALIB_API canSetVirtual(int32_t net, int32_t virtual_net, int32_t mode) {
  const Coupling of_real{static_cast<Net>(virtual_net), static_cast<uint32_t>(mode)};
  const Coupling of_virtual{static_cast<Net>(net), static_cast<uint32_t>(mode)};
  return Call::Unrecorded().OnSection(ErrInvalidParameter, [&](Section& section) -> Result {
    if (!IsCoupling(of_virtual.partner, of_real.partner, of_real.mode)) return ErrInvalidParameter;
    return Serialised([&] {
      section.OfNet(of_virtual.partner).NetCoupling.Store(of_real);
      section.OfNet(of_real.partner).NetCoupling.Store(of_virtual);
      return CanOk;
    });
  });
}
