/*
 * Runs the device contract against the virtual nets 27 and 28, with a handle on 28 as the bus:
 * what it writes is injected, and what it reads was sent by the net under test.
 */
#include "support/device_contract.hpp"

namespace norvalib::test {
namespace {

/// The bus of a virtual net is the device's other net.
class VirtualRig final : public DeviceRig {
 public:
  void Install(ServiceTest&) override {}
  void BeforeServiceEnds() override { other_end_.reset(); }
  Net NetUnderTest() const override { return 27; }
  void Inject(Frames frames) override { OtherEnd().Write(frames); }
  std::optional<std::uint32_t> BitRate() override { return std::nullopt; }

  FrameList Sent() override {
    // A drain empties the handle, so earlier frames are kept in `sent_`.
    std::ranges::copy(OtherEnd().Drain(), std::back_inserter(sent_));
    return sent_;
  }

 private:
  const Handle& OtherEnd() {
    if (!other_end_) other_end_.emplace(28);
    return *other_end_;
  }

  std::optional<Handle> other_end_;
  FrameList sent_;
};

INSTANTIATE_TEST_SUITE_P(Core, DeviceContract, ::testing::Values(Row<VirtualRig>("Virtual")),
                         RowName);

}  // namespace
}  // namespace norvalib::test
