#include "devices/usb/usb_test.hpp"
#include "support/device_contract.hpp"

namespace norvalib::test {
namespace {

class UsbRig final : public DeviceRig {
 public:
  UsbRig(DravusModel model, Net net, std::size_t port, std::optional<Net> sibling)
      : model_(std::move(model)), net_(net), port_(port), sibling_(sibling) {}

  void Install(ServiceTest& test) override {
    bus_.emplace(test.hardware, [&test](const std::string& path) { return test.MakeKey(path); });
    device_ = &bus_->Add(model_);
  }

  Net NetUnderTest() const override { return net_; }
  void Inject(Frames frames) override { device_->Inject(port_, frames); }
  FrameList Sent() override { return device_->Get(&State::sent)[port_]; }
  std::optional<std::uint32_t> BitRate() override { return device_->Get(&State::bit_rates)[port_]; }
  std::optional<Net> SiblingNet() const override { return sibling_; }

  // The device blocks both of its buses at once.
  bool HoldBus(bool held) override {
    if (held) {
      device_->Set(&State::bus_blocked, true);
    } else {
      device_->UnblockBus();
    }
    return true;
  }

  /// The host keeps as many transfers in flight as a transfer has records, and a quiet second may
  /// let one more go.
  std::size_t MostHeldByTheDevice() const override {
    const std::size_t records = model_.usb2 ? 16 : 4;
    return (records + 1) * records;
  }

 private:
  const DravusModel model_;
  const Net net_;
  const std::size_t port_;
  const std::optional<Net> sibling_;
  std::optional<SimulatedUsbBus> bus_;
  SimulatedDravus* device_ = nullptr;
};

INSTANTIATE_TEST_SUITE_P(
    Usb, DeviceContract,
    ::testing::Values(Row<UsbRig>("Dravus", Dravus(), kDravusNet, 0, kDravusNet + 1),
                      Row<UsbRig>("OldDravus", OldDravus(), kDravusNet + 1, 1, kDravusNet),
                      Row<UsbRig>("DravusVh", DravusVh(), kVhNet, 0, kVhNet + 1),
                      Row<UsbRig>("FourPort", FourPort(), kFourPortNet + 1, 2, kFourPortNet),
                      Row<UsbRig>("Viremo", Viremo(), kViremoNet, 0, std::nullopt),
                      Row<UsbRig>("Pellaro", Pellaro(), kPellaroNet + 1, 1, kPellaroNet),
                      Row<UsbRig>("Morvi", Morvi(), kMorviNet, 0, kMorviNet + 1)),
    RowName);

}  // namespace
}  // namespace norvalib::test
