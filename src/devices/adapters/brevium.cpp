#include "devices/adapters/adapter.hpp"
#include "devices/adapters/adapters.hpp"
#include "devices/adapters/instance_search.hpp"

namespace norvalib {
namespace {

constexpr char kDriver[] = "libusb0";
constexpr char kHardwareId[] = "Vid_0f6f&Pid_091b";
constexpr NetFlags kCanAndKLine = {1, 0, 1};

/// The Brevium interface, of which only the presence and the serial number are known here.
class CCanQuorix final : public Adapter {
 public:
  CCanQuorix(DeviceContext& context, DeviceId index)
      : Adapter(context, index, DeviceType::IfakOrBrevium, kCanAndKLine) {}

  Result OpenDriver() override {
    StartConfigThread();
    SetNets(&NetData::NetProbeOnDemand, kThreeNets);
    return CanOk;
  }

  Result CheckHardware() override { return FindInstance(Machine(), {kDriver}, kHardwareId).result; }

  Result StartThreads() override {
    SetNets(&NetData::NetOnline, kCanAndKLine);
    SetNets(&NetData::NetReady, {1, 1, 1});
    return CanOk;
  }

  Result SetBaudrate(Channel, std::int32_t) override { return ErrAccessFailed; }

  Result GetHWSerialNumber(SerialNumber& serial) override {
    const InstanceMatch match = FindInstance(Machine(), {kDriver}, std::string(kHardwareId) + '\\');
    serial = SplitSerial(LeadingDecimal(match.rest));
    return match.result;
  }
};

}  // namespace

std::unique_ptr<cHWC> MakeBrevium(DeviceContext& context, DeviceId index) {
  return std::make_unique<CCanQuorix>(context, index);
}

}  // namespace norvalib
