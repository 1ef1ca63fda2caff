#include "api/net_choice.hpp"

#include "api/process_state.hpp"
#include "platform/process.hpp"

namespace norvalib {
namespace {

constexpr Net kDravusNet = 21;
constexpr Net kFourPortNet = 72;
constexpr Net kPellaroNet = 90;
constexpr Net kDravusVhNet = 96;
constexpr Net kViremoNet = 105;
constexpr Net kAerilynNet = 132;
constexpr Net kJ2534Net = 168;
constexpr Net kSecondJ2534Net = 174;

/// For nets 72 to 75: the selector of the port, and the net that stands in for it.
struct Port {
  std::uint32_t selector;
  Net j2534_net;
};
constexpr std::array<Port, 4> kPorts = {{{1, 168}, {3, 169}, {2, 171}, {4, 172}}};

std::string BesideProgram(const char* file) { return FolderOf(ExecutablePath()) + file; }

std::string GetRedirIniPath() { return BesideProgram("VMKRedirQZAPI.ini"); }

bool MaySubstitute(const char* device, const char* substitute) {
  return ReadIniInteger(GetRedirIniPath(), device, substitute, 1) != 0;
}

Result ProbeOrSubstituteDravus(Section& section, NetChoice& choice) {
  NetTable& nets = section.Nets;
  const Channel channel = ChannelOf(choice.net);
  const bool uses_vh = nets.RedirDravusVH == 1;
  const bool uses_pellaro = nets.RedirPellaro == 1;
  const bool uses_four_port = nets.RedirDravus2x4 != 0;

  Result result = ProbeNetDevice(section, choice.net);
  const auto takes = [&](const char* key, Net first_net, const NetChoice& substitute) {
    if (!MaySubstitute("DRAVUS", key)) return false;
    result = ProbeNetDevice(section, first_net);
    if (result == CanOk) choice = substitute;
    return result == CanOk;
  };

  // A substitute that is in use passes over those before it, so that both nets end up on one
  // device.
  if (result == CanOk && !uses_vh) return CanOk;
  if ((uses_vh || (!uses_pellaro && !uses_four_port)) &&
      takes("DRAVUSVH", kDravusVhNet, {kDravusVhNet + channel, 0, &nets.RedirDravusVH})) {
    return CanOk;
  }
  if (uses_four_port && !uses_pellaro) {
    if (result == CanOk) return CanOk;
  } else if (takes("PELLARO", kPellaroNet, {kPellaroNet + channel, 0, &nets.RedirPellaro})) {
    return CanOk;
  }
  if (!takes("DRAVUS2x4", kFourPortNet,
             {kFourPortNet, kPorts[channel].selector, &nets.RedirDravus2x4})) {
    takes("J2534", kJ2534Net, {kJ2534Net + channel});
  }
  return result;
}

}  // namespace

Result ProbeNetDevice(Section& section, Net net) {
  CommandBlock probe{.CmdNet = net, .CmdCode = CmdCheckHardware};
  return CommandSender(section, DeviceOf(net)).Send(probe, kLongCommandWait);
}

void ReadDeviceMapIni(Section& section) {
  NetTable& nets = section.Nets;
  if (ProcessState::Get().HasReadDeviceMap.exchange(true) || nets.J2534NamesPid != 0) return;

  const auto read_name = [&](std::size_t which, Net net, const char* heading) {
    if (section.OfNet(net).NetOnline) return;
    const std::string name =
        ReadIniString(BesideProgram("VMKDeviceMap.ini"), heading, "DeviceName");
    // The owner comes first: the device class clears names that have none.
    if (!name.empty()) nets.J2534NamesPid = CurrentProcessId();
    nets.J2534DeviceName[which].Store(name);
  };
  read_name(0, kJ2534Net, "DeviceInformation56");
  read_name(1, kSecondJ2534Net, "DeviceInformation58");
}

NetChoice MapRequestedNet(Section& section, Net requested) {
  const Net net = requested & ~kNetOpenMark;
  if (const Net port = net - kFourPortNet; port < kPorts.size()) {
    if (ProbeNetDevice(section, kFourPortNet) == CanOk)
      return {kFourPortNet, kPorts[port].selector};
    if (MaySubstitute("DRAVUS2x4", "J2534")) return {kPorts[port].j2534_net};
  }
  if (net <= 1 && section.Handles.VirtualTervalon) return {kFirstVirtualNet + net};
  return {net};
}

Result ProbeOrSubstitute(Section& section, NetChoice& choice) {
  if (choice.net == kDravusNet || choice.net == kDravusNet + 1) {
    return ProbeOrSubstituteDravus(section, choice);
  }
  if (choice.net == kViremoNet && ProbeNetDevice(section, kViremoNet) != CanOk &&
      MaySubstitute("VIREMO", "AERILYN") && ProbeNetDevice(section, kAerilynNet) == CanOk) {
    choice.net = kAerilynNet;
  }
  return ProbeNetDevice(section, choice.net);
}

}  // namespace norvalib
