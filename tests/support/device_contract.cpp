#include "support/device_contract.hpp"

namespace norvalib::test {

void DeviceContract::SetUp() {
  rig->Install(*this);
  StartServiceWith([&](DeviceContext& context, DeviceId index) {
    return rig->Devices().contains(index) ? rig->Make(context, index) : nullptr;
  });
}

void DeviceContract::TearDown() {
  rig->BeforeServiceEnds();
  ServiceTest::TearDown();
}

void DeviceContract::ExpectTransmitted(const Handle& handle, const FrameList& frames) {
  const std::size_t before = rig->Sent().size();
  handle.Write(frames);
  EXPECT_TRUE(Eventually([&] { return rig->Sent().size() >= before + frames.size(); }));
  const FrameList sent = rig->Sent();
  EXPECT_TRUE(SameFrames(std::span(sent).subspan(before), frames));
}

void DeviceContract::ExpectReceived(const Handle& handle, const FrameList& frames) {
  rig->Inject(frames);
  EXPECT_TRUE(SameFrames(handle.Read(frames.size()), frames));
}

void DeviceContract::ExpectBitRate(std::uint32_t bit_rate) {
  EXPECT_TRUE(Eventually([&] { return rig->BitRate().value_or(bit_rate) == bit_rate; }))
      << "the device runs at " << rig->BitRate().value_or(0);
}

FrameList DeviceContract::Assortment() const {
  FrameList frames = {Standard(0), Standard(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}),
                      Extended(0x123, {0xFF}), Extended(0x1FFFFFFF, {8, 7, 6, 5, 4, 3, 2, 1})};
  if (rig->CarriesRemoteFrames()) {
    frames.push_back(Remote(Standard(0x456)));
    frames.push_back(Remote(Extended(0x1234567)));
  }
  return frames;
}

TEST_P(DeviceContract, RunsAtTheBitRateThatItsOwnerSets) {
  const Handle owner(net, {.baud = std::nullopt});
  const CanMessage frame = Standard(1);
  std::uint32_t count = 1;
  EXPECT_THAT(canWrite(owner, &frame, &count),
              ::testing::AnyOf(ErrNetNotInitialised, ErrDeviceNotReady));

  ASSERT_EQ(canSetBaudrate(owner, CanBaud500k), CanOk);
  ExpectBitRate(500'000);
  ASSERT_EQ(canSetBaudrate(owner, CanBaud250k), CanOk);
  ExpectBitRate(250'000);

  const Handle guest(net, {.baud = CanBaud250k});
  EXPECT_EQ(canSetBaudrate(guest, CanBaud500k), ErrBaudMismatch);
  ExpectTransmitted(guest, {frame});
  ExpectReceived(owner, {Standard(2)});
}

TEST_P(DeviceContract, CarriesEveryKindOfFrameBothWays) {
  const Handle handle(net);
  ExpectTransmitted(handle, Assortment());
  ExpectReceived(handle, Assortment());
}

TEST_P(DeviceContract, LosesAndReordersNothingBeyondTheSizeOfTheTransmitRing) {
  const Handle handle(net);
  ExpectTransmitted(handle, NumberedFrames(600));
  ExpectReceived(handle, NumberedFrames(600, 1000));
  CanStatusBlock status{};
  ASSERT_EQ(canStatus(handle, &status), CanOk);
  EXPECT_EQ(status.handle_status, 0);
}

TEST_P(DeviceContract, EchoesEachFrameOnceAndConfirmsIt) {
  const Handle handle(net, {.mode = CanModeConnect | CanModeEcho});
  FrameList frames = Assortment();
  auto count = static_cast<std::uint32_t>(frames.size());
  ASSERT_EQ(canConfirmedTransmit(handle, frames.data(), &count), CanOk);
  EXPECT_EQ(count, frames.size());

  std::ranges::transform(frames, frames.begin(), Echo);
  EXPECT_TRUE(SameFrames(handle.Drain(), frames));
  ExpectReceived(handle, {Standard(0x42)});
}

// What a net's handles wrote is theirs: after its last close, while another net keeps the device
// running, none of it goes out that had not yet reached the device, neither then nor ahead of the
// next owner's frames.
TEST_P(DeviceContract, SendsNothingOfANetAfterItsLastCloseThatTheDeviceDidNotHold) {
  const std::optional<Net> sibling = rig->SiblingNet();
  if (!sibling) GTEST_SKIP() << "a device of one net stops at its last close";
  const Handle keeper(*sibling);
  auto writer = std::make_unique<Handle>(net);
  if (!rig->HoldBus(true)) GTEST_SKIP() << "the rig cannot hold its bus";
  const std::size_t before = rig->Sent().size();
  const FrameList written = NumberedFrames(300);
  writer->Write(written);
  writer.reset();
  ASSERT_TRUE(rig->HoldBus(false));

  const Handle next(net);
  const CanMessage mark = Extended(0x1ABCDEF, {0x55});
  next.Write(mark);
  ASSERT_TRUE(Eventually([&] { return rig->Sent().size() > before && rig->Sent().back() == mark; }))
      << rig->Sent().size() - before << " frames went out";
  const FrameList sent = rig->Sent();
  const auto closed = std::span(sent).subspan(before, sent.size() - before - 1);
  EXPECT_LE(closed.size(), rig->MostHeldByTheDevice());
  EXPECT_TRUE(SameFrames(closed, std::span(written).first(closed.size())));
}

TEST_P(DeviceContract, WorksAgainAfterItsLastClose) {
  for (std::uint32_t round = 0; round < 3; ++round) {
    const bool fast = round % 2 == 0;
    const Handle handle(net, {.baud = fast ? CanBaud500k : CanBaud250k});
    ExpectBitRate(fast ? 500'000 : 250'000);
    ExpectTransmitted(handle, NumberedFrames(5, 10 * round));
    ExpectReceived(handle, NumberedFrames(5, 10 * round + 5));
  }
}

}  // namespace norvalib::test
