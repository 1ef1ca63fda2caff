// Firmware that sends no echoes leaves them to the host, which makes one for each frame that the
// device has taken.

#include "devices/usb/usb_test.hpp"

namespace norvalib::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Pipe = SimulatedDravus::Pipe;

/// A failure that the writer does not try again, and one after which it does.
constexpr UsbStatus kWriteFailure{0xE000000E}, kTransferError{0xE0000013};

struct HostEchoCase {
  std::string name;
  DravusModel model;
  Net net;
  bool told_not_to_echo;  ///< Firmware that echoes is told not to; older firmware never does.
  std::uint8_t transfer_number;  ///< Of the first transfer that the device takes.
};
void PrintTo(const HostEchoCase& row, std::ostream* out) { *out << row.name; }

class UsbHostEcho : public UsbTest, public ::testing::WithParamInterface<HostEchoCase> {
 protected:
  /// Leaves the echoes of both channels to the host.
  void StopDeviceEchoes(const Handle& handle) {
    if (!GetParam().told_not_to_echo) return;
    InstructionBlock options = {183, 1, 0, 0};
    EXPECT_EQ(canInstruction(handle, &options), CanOk);
  }

  void FailNextWrite() {
    device.With([](State& state) { state.faults[Pipe::kOutput64] = {kWriteFailure}; });
  }

  const Net first = GetParam().net;
  SimulatedDravus& device = StartWith(GetParam().model, first);
  const std::size_t credit = GetParam().model.usb2 ? 16 : 4;
};

// Every transfer that carries frames is numbered from 59 on, the one that failed too.
INSTANTIATE_TEST_SUITE_P(
    Usb, UsbHostEcho,
    ::testing::Values(HostEchoCase{"FirstBelow59", OldDravus(), kDravusNet, false, 0},
                      HostEchoCase{"FirstToldNotTo", Dravus(), kDravusNet, true, 2},
                      HostEchoCase{"SecondToldNotTo", Pellaro(), kPellaroNet, true, 2}),
    ::testing::PrintToStringParamName());

TEST_P(UsbHostEcho, ConfirmsNoFrameWhoseWriteHasFailed) {
  const Handle handle(first, {.mode = CanModeEcho});
  StopDeviceEchoes(handle);
  ASSERT_EQ(canSetTimeout(handle, CanTimeoutTx, 300), CanOk);
  FailNextWrite();
  const CanMessage lost = Numbered(1), sent = Numbered(2);
  std::uint32_t count = 1;
  EXPECT_EQ(canConfirmedTransmit(handle, &lost, &count), ErrTxTimeout);
  EXPECT_EQ(count, 0);
  EXPECT_THAT(handle.Drain(), IsEmpty());
  EXPECT_EQ(StatusOf(handle), CanStatusLinkError);

  // Written again after the error, so taken.
  device.With([](State& state) { state.faults[Pipe::kOutput64] = {kTransferError}; });
  ASSERT_EQ(canSetTimeout(handle, CanTimeoutTx, kPatience.count()), CanOk);
  count = 1;
  EXPECT_EQ(canConfirmedTransmit(handle, &sent, &count), CanOk);
  EXPECT_EQ(count, 1);
  EXPECT_THAT(handle.Drain(), ElementsAre(Echo(sent)));
  EXPECT_TRUE(Sends(device, 0, {&sent, 1}));
  EXPECT_THAT(device.Get(&State::transfer_numbers), ElementsAre(GetParam().transfer_number));
}

// A transfer carries frames of both channels in turn; its echoes are each on its own channel.
TEST_P(UsbHostEcho, EchoesExactlyTheFramesThatTheDeviceHasTaken) {
  const std::array<Handle, 2> handles = {Handle(first, {.mode = CanModeEcho}),
                                         Handle(first + 1, {.mode = CanModeEcho})};
  StopDeviceEchoes(handles[0]);
  constexpr std::uint32_t kFrames = 400;
  device.Set(&State::bus_blocked, true);
  handles[0].Write(NumberedFrames(kFrames));
  ASSERT_TRUE(Eventually([&] { return device.Get(&State::waiting_transfers).size() == credit; }));
  handles[1].Write(NumberedFrames(kFrames, kFrames));
  FailNextWrite();
  device.UnblockBus();

  for (std::size_t channel = 0; channel < handles.size(); ++channel) {
    EXPECT_EQ(canFlush(handles[channel], -1), ErrAccessFailed) << channel;
    FrameList echoes = handles[channel].Drain();
    for (CanMessage& echo : echoes) {
      EXPECT_TRUE(echo.type & CanTypeEcho);
      echo.type &= ~CanTypeEcho;
    }
    const FrameList sent = device.Get(&State::sent)[channel];
    EXPECT_LT(sent.size(), kFrames) << channel;
    EXPECT_TRUE(SameFrames(echoes, sent)) << channel;
  }
}

}  // namespace
}  // namespace norvalib::test
