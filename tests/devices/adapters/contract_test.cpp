#include "devices/adapters/adapter_test.hpp"
#include "support/device_contract.hpp"

namespace norvalib::test {
namespace {

constexpr bool kDataFramesOnly = false;

class AdapterRig final : public DeviceRig {
 public:
  /// `channel` is the library's.
  AdapterRig(Net net, unsigned channel, bool remote_frames = true)
      : net_(net), channel_(channel), remote_frames_(remote_frames) {}

  void Install(ServiceTest& test) override { MakePresent(test, DeviceOf(net_)); }
  Net NetUnderTest() const override { return net_; }
  void Inject(Frames frames) override { bus_.Inject(channel_, frames); }
  FrameList Sent() override { return bus_.Sent(channel_); }
  std::optional<std::uint32_t> BitRate() override { return bus_.BitRate(channel_); }
  bool CarriesRemoteFrames() const override { return remote_frames_; }

 private:
  const Net net_;
  const unsigned channel_;
  const bool remote_frames_;
  ScriptedBus bus_;
};

INSTANTIATE_TEST_SUITE_P(
    Adapters, DeviceContract,
    ::testing::Values(Row<AdapterRig>("Vector", kVector + 1, 1),
                      Row<AdapterRig>("Ixxat", kIxxatUsb, 0), Row<AdapterRig>("Peak", kPeak, 0),
                      Row<AdapterRig>("Kvaser", kKvaser + 1, 1),
                      Row<AdapterRig>("Ifak", kIfakUsb, 0),
                      Row<AdapterRig>("Rp1210", kEdl + 2, 2, kDataFramesOnly),
                      Row<AdapterRig>("J2534", kJ2534 + 4, 3),
                      Row<AdapterRig>("Plug", kPlug, 0, kDataFramesOnly),
                      Row<AdapterRig>("CanView", kCanView, 0, kDataFramesOnly)),
    RowName);

}  // namespace
}  // namespace norvalib::test
