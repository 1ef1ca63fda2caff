#include "devices/usb/usb_test.hpp"
#include "support/device_contract.hpp"

namespace norvalib::test {
namespace {

class UsbRig final : public DeviceRig {
 public:
  UsbRig(DravusModel model, Net net, std::size_t port)
      : model_(std::move(model)), net_(net), port_(port) {}

  void Install(ServiceTest& test) override {
    bus_.emplace(test.hardware, [&test](const std::string& path) { return test.MakeKey(path); });
    device_ = &bus_->Add(model_);
  }

  Net NetUnderTest() const override { return net_; }
  void Inject(Frames frames) override { device_->Inject(port_, frames); }
  FrameList Sent() override { return device_->Get(&State::sent)[port_]; }
  std::optional<std::uint32_t> BitRate() override { return device_->Get(&State::bit_rates)[port_]; }

 private:
  const DravusModel model_;
  const Net net_;
  const std::size_t port_;
  std::optional<SimulatedUsbBus> bus_;
  SimulatedDravus* device_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(Usb, DeviceContract,
                         ::testing::Values(Row<UsbRig>("Dravus", Dravus(), kDravusNet, 0),
                                           Row<UsbRig>("OldDravus", OldDravus(), kDravusNet + 1, 1),
                                           Row<UsbRig>("DravusVh", DravusVh(), kVhNet, 0),
                                           Row<UsbRig>("FourPort", FourPort(), kFourPortNet + 1, 2),
                                           Row<UsbRig>("Viremo", Viremo(), kViremoNet, 0),
                                           Row<UsbRig>("Pellaro", Pellaro(), kPellaroNet + 1, 1),
                                           Row<UsbRig>("Morvi", Morvi(), kMorviNet, 0)),
                         RowName);

}  // namespace
}  // namespace norvalib::test
