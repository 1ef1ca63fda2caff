#include "devices/adapters/adapter_test.hpp"
#include "support/device_contract.hpp"

namespace norvalib::test {
namespace {

constexpr bool kDataFramesOnly = false;

/// How the line under test is kept from taking frames, on a device of more than one net.
struct Hold {
  Net sibling;
  /// The library's call that is refused, or that is held inside the library, on that line.
  const char* call;
  enum class Way { Refuse, NoRoom, InTheLibrary } way;
};

class AdapterRig final : public DeviceRig {
 public:
  /// `channel` is the library's.
  AdapterRig(Net net, unsigned channel, bool remote_frames = true,
             std::optional<Hold> hold = std::nullopt)
      : net_(net), channel_(channel), remote_frames_(remote_frames), hold_(hold) {}
  AdapterRig(Net net, unsigned channel, Hold hold) : AdapterRig(net, channel, true, hold) {}

  void Install(ServiceTest& test) override { MakePresent(test, DeviceOf(net_)); }
  void BeforeServiceEnds() override { released_.Set(); }
  Net NetUnderTest() const override { return net_; }
  void Inject(Frames frames) override { bus_.Inject(channel_, frames); }
  FrameList Sent() override { return bus_.Sent(channel_); }
  std::optional<std::uint32_t> BitRate() override { return bus_.BitRate(channel_); }
  bool CarriesRemoteFrames() const override { return remote_frames_; }

  std::optional<Net> SiblingNet() const override {
    return hold_ ? std::optional(hold_->sibling) : std::nullopt;
  }

  bool HoldBus(bool held) override {
    if (!hold_) return false;
    if (!held) {
      released_.Set();
      bus_.ForgetAnswers();
      bus_.Set("room", 10);
      return true;
    }
    released_.Reset();
    switch (hold_->way) {
      case Hold::Way::Refuse: bus_.Answer(hold_->call, -1); break;
      case Hold::Way::NoRoom: bus_.Set("room", 0); break;
      case Hold::Way::InTheLibrary:
        bus_.OnCall(hold_->call, [this] { released_.Wait(kPatience); });
        break;
    }
    return true;
  }

  std::size_t MostHeldByTheDevice() const override {
    return hold_ && hold_->way == Hold::Way::InTheLibrary ? 1 : 0;
  }

 private:
  const Net net_;
  const unsigned channel_;
  const bool remote_frames_;
  const std::optional<Hold> hold_;
  const NamedEvent released_ = NamedEvent::Unnamed(ResetMode::Manual);
  ScriptedBus bus_;
};

using enum Hold::Way;

INSTANTIATE_TEST_SUITE_P(
    Adapters, DeviceContract,
    ::testing::Values(
        Row<AdapterRig>("Vector", kVector + 1, 1, Hold{kVector, "xlCanTransmit(11", InTheLibrary}),
        Row<AdapterRig>("Ixxat", kIxxatUsb, 0), Row<AdapterRig>("Peak", kPeak, 0),
        Row<AdapterRig>("Kvaser", kKvaser + 1, 1, Hold{kKvaser, "canWrite(21", Refuse}),
        Row<AdapterRig>("Ifak", kIfakUsb, 0),
        Row<AdapterRig>("Rp1210", kEdl + 2, 2, kDataFramesOnly,
                        Hold{kEdl, "RP1210_SendMessage(32", Refuse}),
        Row<AdapterRig>("J2534", kJ2534 + 4, 3, Hold{kJ2534 + 3, "", NoRoom}),
        Row<AdapterRig>("Plug", kPlug, 0, kDataFramesOnly),
        Row<AdapterRig>("CanView", kCanView, 0, kDataFramesOnly)),
    RowName);

}  // namespace
}  // namespace norvalib::test
