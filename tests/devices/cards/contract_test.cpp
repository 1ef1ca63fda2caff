#include "sim/cards/simulated_eg20t.hpp"
#include "sim/cards/simulated_pc104.hpp"
#include "sim/cards/simulated_tervalon.hpp"
#include "sim/cards/simulated_tolva.hpp"

namespace norvalib::test {
namespace {

INSTANTIATE_TEST_SUITE_P(Cards, DeviceContract,
                         ::testing::Values(Row<SimulatedTervalonV1>("TervalonV1"),
                                           Row<SimulatedTervalonV2>("TervalonV2"),
                                           Row<SimulatedPc104>("Pc104"),
                                           Row<SimulatedTolva>("Tolva"),
                                           Row<SimulatedTolva>("TolvaPorts", true),
                                           Row<SimulatedEg20t>("Eg20t")),
                         RowName);

template <class Card>
class CardTest : public ServiceTest {
 protected:
  void SetUp() override {
    card.Install(*this);
    StartService(card.Devices());
  }

  Card card;
};

using Pc104 = CardTest<SimulatedPc104>;
using Tolva = CardTest<SimulatedTolva>;
using Eg20t = CardTest<SimulatedEg20t>;

TEST_F(Pc104, KeepsTimeAcrossAWrapAndReportsBusOff) {
  const Handle handle(43);
  card.Emit({0x1012, 0, 1, 0, 0, 0, 0, 0x0834, 1});
  card.Emit({0, 0xFFFF, 0xFFFD, 0, 0, 0, 0, 0, 0});
  card.Emit({0x1000, 0, 2, 0, 0, 0, 0, 0, 0});
  card.Emit({0, 0xFFFF, 0xFFFE, 0, 0, 0, 0, 0, 0});
  const FrameList frames = handle.Read(2);
  EXPECT_EQ(frames.at(0).timestamp, 2807);
  EXPECT_EQ(frames.at(1).timestamp, 171'798'691);

  std::uint32_t device_time = 0;
  std::uint64_t host_time = 0;
  EXPECT_TRUE(
      Eventually([&] { return canGetSyncTimer(handle, &device_time, &host_time) || host_time; }));
  EXPECT_EQ(device_time, 171'798'791);
  EXPECT_EQ(host_time, 777);

  card.Emit({0x1000, 0xFFFF, 0xFFFF, 4, 0, 0, 0, 0, 0});
  EXPECT_TRUE(handle.AwaitStatus(CanStatusBusOff));
}

TEST_F(Pc104, ReportsAndAcknowledgesEachOverflow) {
  const Handle first(42), second(43);
  for (int round = 0; round < 2; ++round) {
    card.overflowed = true;
    EXPECT_TRUE(Eventually([&] { return !card.overflowed; }));
    EXPECT_TRUE(first.AwaitStatus(CanStatusOverflow));
    EXPECT_TRUE(second.AwaitStatus(CanStatusOverflow));
    card.Emit({0, 0xFFFF, 0xFFFA, 0, 0, 0, 0, 0, 0});
  }
}

TEST_F(Pc104, RefusesAnotherFirmwareVersion) {
  card.minor_digits = 0x3233;
  EXPECT_NE(TryOpen(42), CanOk);
  EXPECT_EQ(Shared().OfDevice(14).DeviceVersion[1], 0x132);
  EXPECT_EQ(Shared().InfoOfNet(43).NetStatusWord, 2);
}

TEST_F(Pc104, DownloadsOnlyASoundFile) {
  std::string header(32, '\0'), image;
  header.replace(0, 6, "\x01\x00\x00\x2A\x00\x05", 6).replace(28, 2, "\x40\x04");
  while (image.size() < 16388) image += char(image.size() % 251);
  const std::string magic = "VmK_FW\r\n", sound = magic + 'a' + '\0' + header + image;
  for (const std::string& faulty : {magic + "endless", magic + "ab" + '\0' + header + image,
                                    sound.substr(0, 20), sound.substr(0, sound.size() - 1)}) {
    PutFile("firmware", faulty);
    EXPECT_EQ(canFlashDevice(14, "firmware"), ErrGeneral);
  }
  PutFile("firmware", sound);
  EXPECT_EQ(canFlashDevice(14, "firmware"), CanOk);
  EXPECT_TRUE(card.flash == image);
}

TEST_F(Tolva, ReportsABusOffThatComesWhileTheOtherChannelIsSetUp) {
  const Handle first(15);
  card.EmitBeforeAnswer({0x82, 1, 0x08});
  const Handle second(16);
  EXPECT_TRUE(first.AwaitStatus(CanStatusBusOff));
}

TEST_F(Eg20t, ReleasesItsDriversAfterAFailedStartAndAnEarlyCloseAndServesItsPins) {
  card.refuses_start = true;
  EXPECT_NE(TryOpen(123), CanOk);
  EXPECT_EQ(card.open_drivers, 0);
  card.refuses_start = false;

  Handle handle(123);
  InstructionBlock read = {0, 0x1F}, write = {1, 0x3, 5};
  EXPECT_EQ(canInstruction(handle, read.data()), CanOk);
  EXPECT_EQ(read[3], 1);
  EXPECT_EQ(canInstruction(handle, write.data()), CanOk);
  EXPECT_EQ(card.written_pins, 0x3001);
  handle.Close();
  EXPECT_EQ(card.open_drivers, 0);
}

}  // namespace
}  // namespace norvalib::test
