#include <thread>

#include "base/text.hpp"
#include "devices/cards/tervalon_v1_device.hpp"
#include "devices/cards/tervalon_v2_device.hpp"
#include "sim/cards/simulated_tervalon.hpp"

namespace norvalib::test {
namespace {

template <class Card>
class Tervalon : public ServiceTest {
 protected:
  void Start() {
    card.Install(*this);
    StartService({0});
  }

  Card card;
};

using Generations = ::testing::Types<SimulatedTervalonV1, SimulatedTervalonV2>;
TYPED_TEST_SUITE(Tervalon, Generations);

TYPED_TEST(Tervalon, KeepsBothChannelsInOrderAcrossManyWrapsOfEveryRing) {
  this->Start();
  const auto run = [&](const Handle& handle, Channel channel) {
    const FrameList out = NumberedFrames(2000, 10'000 * channel),
                    in = NumberedFrames(2000, 5000 + channel);
    this->card.InjectOn(channel, in);
    handle.Write(out);
    FrameList echoes, received;
    for (CanMessage frame : handle.Read(out.size() + in.size())) {
      FrameList& list = IsEcho(frame) ? echoes : received;
      frame.type &= ~CanTypeEcho;
      list.push_back(frame);
    }
    EXPECT_TRUE(SameFrames(received, in));
    EXPECT_TRUE(SameFrames(echoes, out));
    EXPECT_TRUE(SameFrames(this->card.SentOn(channel), out));
  };
  const Handle first(0, {.mode = CanModeEcho}), second(1, {.mode = CanModeEcho});
  std::thread other([&] { run(second, 1); });
  run(first, 0);
  other.join();
}

TYPED_TEST(Tervalon, LeavesTheRingsAloneAndLosesNothingWhileTheFirmwareDeniesItsTurn) {
  this->Start();
  const Handle handle(0);
  const FrameList out = NumberedFrames(100), in = NumberedFrames(100, 500);
  this->card.denies = true;
  handle.Write(out);
  // By now no turn that was given before is still held.
  ASSERT_TRUE(Eventually([&] { return this->card.denied_ring_requests > 0; }));
  this->card.InjectOn(0, in);
  EXPECT_EQ(canSetBaudrate(handle, CanBaud250k), ErrAccessFailed);
  EXPECT_THAT(this->card.SentOn(0), ::testing::IsEmpty());
  EXPECT_THAT(handle.Drain(), ::testing::IsEmpty());

  this->card.denies = false;
  EXPECT_TRUE(SameFrames(handle.Read(in.size()), in));
  EXPECT_TRUE(Eventually([&] { return this->card.SentOn(0) == out; }));
}

TYPED_TEST(Tervalon, ReportsBusOffAndOverrun) {
  this->Start();
  const Handle handle(1);
  // The events that the status thread finds at its start are dropped.
  this->card.Raise(0x60, 0x8000);
  ASSERT_TRUE(Eventually([&] { return !(this->card.Peek(0x60) & 0x8000); }));
  this->card.Raise(0x60, 0x6000);
  EXPECT_TRUE(handle.AwaitStatus(CanStatusBusOff | CanStatusOverrun));
}

TYPED_TEST(Tervalon, SurvivesThePullingOfTheCard) {
  this->Start();
  const Handle handle(0);
  this->card.pulled = true;
  handle.Write(NumberedFrames(100));
  EXPECT_NE(canSetBaudrate(handle, CanBaud250k), CmdPending);
  EXPECT_THAT(handle.Drain(), ::testing::IsEmpty());
}

class TervalonV1 : public Tervalon<SimulatedTervalonV1> {
 protected:
  static void PutUpdate(std::string_view program) {
    const std::string folder = "Driver\\Tervalon\\Firmware\\";
    PutFile(folder + "FlashTervalon.txt", "0x0121\r\nprogram.hex\r\nloader.hex\r\n");
    PutFile(folder + "loader.hex", ":01C00000AA95\n");
    PutFile(folder + "program.hex", program);
  }

  void StartImpatiently() {
    StartServiceWith([](DeviceContext& context, DeviceId index) {
      return index == 0 ? std::make_unique<cC167HW>(context, index, TervalonLimits{10ms, 10ms})
                        : nullptr;
    });
  }
};

TEST_F(TervalonV1, IsFlashedAndOpenedOnceItsDriverAppears) {
  PutUpdate(":021FFF0041425D\n:03FFFE0043444534\n:00000001FF\n");
  StartImpatiently();
  card.Install(*this);
  ASSERT_TRUE(Eventually([] { return Shared().OfNet(1).NetPresent == 1; }));
  std::string image(0x10000, '\xFF');
  image.replace(0x1FFF, 2, "AB").replace(0xFFFE, 2, "CD");
  EXPECT_TRUE(card.flash == image);
  EXPECT_EQ(TryOpen(0), CanOk);
}

TEST_F(TervalonV1, KeepsItsFirmwareWhenAnUpdateCannotSucceed) {
  const std::pair<const char*, bool> cases[] = {
      {"", true}, {":00000001FF\n", true}, {":10000000AB\n", true}, {":01000000AA55\n", false}};
  card.Install(*this);
  for (const auto& [program, confirms] : cases) {
    PutUpdate(program);
    card.confirms_downloader = confirms;
    StartImpatiently();
    EXPECT_TRUE(card.flash.empty()) << program;
    EXPECT_EQ(TryOpen(0), CanOk);
    EndService();
  }
}

using TervalonV2 = Tervalon<SimulatedTervalonV2>;

TEST_F(TervalonV2, DownloadsAnImageInPiecesAndFailsWhenThereIsNoneOrItIsRefused) {
  std::string image;
  while (image.size() < 45'120) image += Format("%07u,", unsigned(image.size()));
  PutFile("image.bin", image);
  PutFile("empty.bin", "");
  Start();
  const std::size_t pauses = hardware.Pauses().size();
  EXPECT_EQ(canFlashDevice(0, "missing.bin"), ErrGeneral);
  EXPECT_EQ(canFlashDevice(0, "empty.bin"), ErrGeneral);
  EXPECT_EQ(hardware.Pauses().size(), pauses) << "the card was reset";

  EXPECT_EQ(canFlashDevice(0, "image.bin"), CanOk);
  EXPECT_TRUE(card.flash == image);
  card.ignores_segment_end = true;
  EXPECT_EQ(canFlashDevice(0, "image.bin"), CanOk);
  card.ignores_segment_end = false;
  card.refuses_segment_end = true;
  EXPECT_EQ(canFlashDevice(0, "image.bin"), ErrGeneral);
}

TEST_F(TervalonV2, IsOfferedOnlyOnceBothImagesOfItsRevisionAreDownloaded) {
  const std::string folder = "Driver\\Tervalonv2\\Firmware\\Rev0\\";
  // It takes five lines for a file to be recognised as S-records.
  const std::string head = "S0030000FC\nS0030000FC\nS0030000FC\n";
  PutFirmware(folder + "ktr415v2_fpga_v0102.srec", head + "S104000046B5\nS9030000FC\n");
  PutFirmware(folder + "ktr415_app_v0.D0.0.0.S19", head + "S104000041BA\nS9030000FC\n");
  card.request_offset_word = 0xFC7F0000;  // The last word of the memory.
  card.Slot().subsystem_word = 0x34130000;
  card.Install(*this);
  StartServiceWith([](DeviceContext& context, DeviceId index) {
    return index == 0 ? std::make_unique<cC167v2HW>(context, index, TervalonLimits{10ms}) : nullptr;
  });
  EXPECT_NE(TryOpen(0), CanOk);

  card.request_offset_word = 0x00020000;
  ASSERT_TRUE(Eventually([] { return Shared().OfNet(1).NetPresent == 1; }));
  const std::string padding(63, '\xFF');
  EXPECT_EQ(card.flash, 'F' + padding + 'A' + padding);
  EXPECT_EQ(card.Slot().subsystem_word, 0x341310B5);
  EXPECT_EQ(TryOpen(0), CanOk);
}

TEST_F(TervalonV2, ConvertsAUsersTiming) {
  Start();
  const Handle handle(1, {.baud = static_cast<std::int32_t>(0x803558C1)});
  EXPECT_EQ(card.Peek(0x64), 0x09DD0104);
  EXPECT_EQ(card.Peek(0xA0), 540);
}

TEST_F(TervalonV2, ServesItsEepromAndSerialNumber) {
  std::ranges::copy(std::array{0x12, 0x34, 0x56, 0x78}, &card.eeprom[0x40A]);
  Start();
  const Handle handle(0);
  std::uint32_t high = 0, low = 0;
  EXPECT_EQ(canGetHWSerialNumber(handle, &high, &low), CanOk);
  EXPECT_EQ(std::pair(high, low), std::pair(0x1234u, 0x56780000u));

  Shared().OfSlot(handle - HandleBase).EepromAccessLevel = 1;
  std::array<std::uint8_t, 241> written, read{};
  std::ranges::generate(written, [next = 1]() mutable { return next++; });
  EXPECT_EQ(canWriteEeprom(handle, 3, 241, written.data()), CanOk);
  EXPECT_EQ(canReadEeprom(handle, 3, 241, read.data()), CanOk);
  EXPECT_EQ(read, written);
  EXPECT_TRUE(std::equal(written.begin(), written.end(), &card.eeprom[3]));
}

TEST_F(TervalonV2, LoadsItsBridgeTableCountsLevelsAndReportsAStoppedFirmware) {
  Start();
  const Handle first(0), second(1);
  ASSERT_EQ(canSetBridgeFilter(first, second, 0x123, 0x7F0, 9), CanOk);
  EXPECT_THAT(
      (std::array{card.Peek(0x4000), card.Peek(0x4004), card.Peek(0x4008), card.Peek(0x400C)}),
      ::testing::ElementsAre(1, 0x120, 0x7F0, 9));
  EXPECT_TRUE(card.Peek(0x10) & 0x10);

  LevelHistResult levels{};
  ASSERT_EQ(canGetCanLevelHist(second, 1, &levels), CanOk);
  card.InjectEntry(1, {0x00, 0x04, 0xFF, 0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x31});
  EXPECT_TRUE(Eventually([&] { return canGetCanLevelHist(second, 0, &levels) || levels.samples; }));
  EXPECT_EQ(levels.first[25], 1);
  EXPECT_THAT(levels.second, ::testing::Each(0));

  card.alive = false;
  EXPECT_TRUE(first.AwaitStatus(CanStatusFirmwareDead));
  EXPECT_TRUE(Handle(1).AwaitStatus(CanStatusFirmwareDead));
}

}  // namespace
}  // namespace norvalib::test
