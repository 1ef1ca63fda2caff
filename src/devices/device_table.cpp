#include "devices/device_table.hpp"

#include "core/virtual_device.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/cards/eg20t_device.hpp"
#include "devices/cards/pc104_device.hpp"
#include "devices/cards/tervalon_factory.hpp"
#include "devices/cards/tolva_device.hpp"
#include "devices/usb/four_port.hpp"
#include "devices/usb/second_generation_products.hpp"
#include "devices/wlan/wlan_device.hpp"

namespace norvalib {
namespace {

template <class Device>
std::unique_ptr<cHWC> Make(DeviceContext& context, DeviceId index) {
  return std::make_unique<Device>(context, index);
}

/// The devices of one class, up to and with index `last`.
struct Family {
  DeviceId last;
  std::unique_ptr<cHWC> (*make)(DeviceContext&, DeviceId);
  std::uint32_t first_family_index = 0;
};

constexpr Family kFamilies[] = {
    {4, MakeTervalon},
    {6, Make<cTOLVA>},
    {8, Make<usb::cDRAVUS_VMK>},
    {13, Make<cCANVIRTUELL>},
    {15, Make<cPC104>},
    {18, MakeVectorXl},
    {19, MakePeak},
    {21, MakeIxxat},
    {23, MakeKvaser},
    {27, Make<usb::cDRAVUS_OBRA2x4>},
    {29, MakeIfak},
    {31, Make<usb::cPellaro>, 2},
    {33, Make<usb::cDRAVUS_VMK_VH>},
    {34, MakeBrevium},
    {38, Make<usb::cVIREMO>},
    {40, Make<usb::cMorviCommunicator>},
    {41, Make<CCanIntelEGT20T>},
    {43, MakeRp1210},
    {47, Make<CCanWlan>},
    {49, MakeVectorXl},
    {54, MakeRp1210},
    {55, MakeDiagnosticPlug},
    {59, MakeJ2534},
    {60, MakeCanView},
};
static_assert(std::rbegin(kFamilies)->last == kDeviceCount - 1);

const Family* FamilyOf(DeviceId index) {
  return std::ranges::lower_bound(kFamilies, index, {}, &Family::last);
}

std::uint32_t FamilyIndexOf(DeviceId index) {
  const Family* family = FamilyOf(index);
  const DeviceId first = family == kFamilies ? 0 : family[-1].last + 1;
  return family->first_family_index + index - first;
}

}  // namespace

std::unique_ptr<cHWC> MakeDevice(DeviceContext& context, DeviceId index) {
  return FamilyOf(index)->make(context, index);
}

std::vector<std::unique_ptr<cHWC>> BuildDeviceTable(DeviceContext& context,
                                                    const DeviceFactory& make_device) {
  for (Net net = 0; net < kNetCount; ++net)
    context.section.OfNet(net).NetDeviceIndex = DeviceOf(net);

  std::vector<std::unique_ptr<cHWC>> devices;
  for (DeviceId index = 0; index < kDeviceCount; ++index) {
    context.section.FamilyIndexTable[index] = FamilyIndexOf(index);
    if (auto device = make_device(context, index)) {
      context.DeviceTable[index] = device.get();
      devices.push_back(std::move(device));
    }
  }
  return devices;
}

}  // namespace norvalib
