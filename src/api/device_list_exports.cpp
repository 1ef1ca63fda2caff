// Which nets have hardware.

#include "api/call.hpp"
#include "api/net_choice.hpp"
#include "api/net_names.hpp"

using namespace norvalib;

namespace {

constexpr std::uint32_t kAvailableBit = 1;

/// The other vendor's own virtual channels are no hardware either.
bool IsVendorVirtualNet(Net net) { return net >= 144 && net <= 149; }

/// The four-port device answers on two nets, each of which stands for two of its ports.
constexpr Net kPortsPerSide = 2;
bool IsFourPortNet(Net net) { return net == 72 || net == 73; }

bool AnswersProbe(Section& section, Net net) {
  const auto probe = [&] {
    ReadDeviceMapIni(section);
    return ProbeNetDevice(section, net);
  };
  return Serialised(probe) == CanOk;
}

std::bitset<kNetCount> FindConnectedNets(Section& section) {
  std::bitset<kNetCount> found;
  for (Net net = 0; net < kNetCount; ++net) {
    const NetData& state = section.OfNet(net);
    if (IsVirtualNet(net) || IsVendorVirtualNet(net)) continue;
    if (state.NetProbeOnDemand != 1) {
      if (state.NetPresent || state.NetAvailable) found.set(net);
    } else if (AnswersProbe(section, net)) {
      found.set(net);
      if (IsFourPortNet(net)) found.set(net + kPortsPerSide);
    }
  }
  return found;
}

void Describe(Section& section, Net net, DeviceListEntry& entry) {
  const std::uint32_t available = section.OfNet(net).NetAvailable ? kAvailableBit : 0;
  entry.net = net;
  StoreText(entry.name, NetName(section, net));
  entry.kind = NetKind(net);
  entry.status = entry.kind == 0 ? 0 : section.InfoOfNet(net).NetStatusWord | available;
}

}  // namespace

NORVALIB_API canGetNumberOfConnectedDevices(uint32_t* count) {
  ProcessState& process = ProcessState::Get();
  return Call(__func__).OnSection(ErrInvalidParameter, [&](Section& section) {
    const auto found = count ? FindConnectedNets(section) : std::bitset<kNetCount>();
    process.SetListedNets(found);
    return Give(count, static_cast<uint32_t>(found.count()));
  });
}

NORVALIB_API canGetDeviceList(DeviceListEntry* list) {
  static_assert(sizeof(DeviceListEntry) == 104);
  return Call(__func__).OnSection(ErrInvalidParameter, [&](Section& section) {
    if (!list) return ErrInvalidParameter;
    const auto listed = ProcessState::Get().ListedNets();
    for (Net net = 0; net < kNetCount; ++net) {
      if (listed[net]) Describe(section, net, *list++);
    }
    return CanOk;
  });
}
