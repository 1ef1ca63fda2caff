/*
 * Tests the PC/104 card's class through the service, with a simulated card into which the tests
 * put raw records of nine words, or whose state they change. The records carry frames, controller
 * events and the card's clock, which the class must extend past 32 bits and divide by 25 for its
 * timestamps. Other tests cover busy channels, overflow, a pulled card and firmware downloads.
 * Nets 42 and 43 are the two channels of the first card; the last fixture sets up the driver
 * before the service starts.
 */
#include "card_checks.hpp"
#include "sim/cards/simulated_pc104.hpp"

namespace norvalib::test {
namespace {

using Pc104 = CardTest<SimulatedPc104>;

TEST_F(Pc104, KeepsTimeAcrossAWrapAndReportsBusOff) {
  const Handle handle(43);
  // The clock is put together from three words: 1 from the last, 0x12 from the first and 0x34 from
  // the eighth give 0x11234 = 70,196 ticks, and 70,196 / 25 = 2807. The second frame has a clock
  // of 0 after a wrap, so its time is 2^32 / 25 = 171,798,691.
  card.Emit({0x1012, 0, 1, 0, 0, 0, 0, 0x0834, 1});
  card.Emit({0, 0xFFFF, 0xFFFD, 0, 0, 0, 0, 0, 0});
  card.Emit({0x1000, 0, 2, 0, 0, 0, 0, 0, 0});
  card.Emit({0, 0xFFFF, 0xFFFE, 0, 0, 0, 0, 0, 0});
  EXPECT_TRUE(SameTimedFrames(
      handle.Read(2),
      FrameList{At(Standard(1, {0, 0, 0, 0, 0, 0, 0, 0}), 2807), At(Standard(2), 171'798'691)}));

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
    // The class clears the flag itself, which is its acknowledgement; one flag serves the card,
    // and both nets are told.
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

TEST_F(Pc104, KeepsBothChannelsInOrder) { ExpectBothChannelsInOrder(card, 1000); }

TEST_F(Pc104, HoldsTheFramesOfABusyChannelAndServesTheOther) {
  const Handle handles[] = {Handle(42), Handle(43)};
  const FrameList frames = NumberedFrames(100);
  for (const Channel busy : {0, 1}) {
    // Both channels have sent equally many frames when a round starts, 0 and then 100, so one
    // count serves for both.
    const std::size_t before = card.SentOn(busy).size();
    card.busy_bits = busy == 0 ? 0x0200 : 0x0800;
    handles[busy].Write(frames);
    handles[1 - busy].Write(frames);
    EXPECT_TRUE(Eventually([&] { return card.SentOn(1 - busy).size() == before + frames.size(); }));
    EXPECT_EQ(card.SentOn(busy).size(), before);
    card.busy_bits = 0;
    ASSERT_TRUE(Eventually([&] { return card.SentOn(busy).size() >= before + frames.size(); }));
    EXPECT_TRUE(SameFrames(Frames(card.SentOn(busy)).subspan(before), frames));
  }
}

TEST_F(Pc104, ReportsEachControllerEventOnItsOwnChannel) {
  const Handle first(42), second(43);
  const std::uint16_t cases[][3] = {
      {4, 0, CanStatusBusOff}, {0, 0x02, CanStatusBusError}, {0, 0x10, CanStatusBusError}};
  for (const auto& [state, errors, bits] : cases) {
    card.Emit({0x1000, 0xFFFF, 0xFFFF, state, errors, 0, 0, 0, 0});
    EXPECT_EQ(NextStatusBits(second), bits);
  }
  // The times follow the rule of the first test: 0x11234 / 25 = 2807, and 0x2FFFF = 196,607 ticks
  // give 7864.
  card.Emit({0x1012, 0xFFFF, 0xFFFF, 0, 0, 0x1234, 0, 0x0034, 1});
  card.Emit({0x10FF, 0, 0x123, 0, 0, 0, 0, 0x09FF, 2});
  EXPECT_TRUE(SameTimedFrames(
      second.Read(2), FrameList{At(Extended(0xFFFFFFFF), 2807), At(Standard(0x123), 7864)}));
  EXPECT_EQ(StatusOf(second).error_word, 0x1234);
  EXPECT_EQ(StatusOf(second).controller_status, 1);
  EXPECT_EQ(StatusOf(first).handle_status, 0);
}

TEST_F(Pc104, IsGivenAUsersTimingAndTheOptionsOfABitRate) {
  const Handle handle(43);
  // The last is a user's own timing, whose low half 0x1234 reaches the card unchanged.
  const std::uint32_t cases[][2] = {
      {0x20000002, 0x1005'037F}, {0x40000004, 0x1003'3114}, {0x80001234, 0x1001'1234}};
  for (const auto& [baud, command] : cases) {
    EXPECT_EQ(canSetBaudrate(handle, static_cast<std::int32_t>(baud)), CanOk);
    EXPECT_EQ(card.timing_command, command);
  }
  EXPECT_EQ(canSetBaudrate(handle, 10), ErrGeneral);
}

TEST_F(Pc104, ReportsTheLossOfTheCardAndNoFaultsOfItsFloatingBusAndSurvivesIt) {
  {
    const Handle first(42), second(43);
    card.pulled = true;
    first.Write(NumberedFrames(100));
    EXPECT_EQ(NextStatusBits(first), CanStatusDeviceLost);
    EXPECT_EQ(NextStatusBits(second), CanStatusDeviceLost);
    const std::uint32_t reads = card.floating_reads;
    // Waits for reads worth three more records of nine words, so that the class has had its chance
    // to take the floating bus for faults.
    EXPECT_TRUE(Eventually([&] { return card.floating_reads >= reads + 3 * 9; }));
    EXPECT_EQ(StatusOf(second).handle_status, 0);
    EXPECT_EQ(StatusOf(second).controller_status, 0);
    EXPECT_NE(canSetBaudrate(first, CanBaud250k), CmdPending);
    EXPECT_THAT(second.Drain(), ::testing::IsEmpty());
  }
  EXPECT_TRUE(FailsInTime(TryOpen(42)));
  card.pulled = false;
  EXPECT_EQ(TryOpen(42), CanOk);
}

TEST_F(Pc104, DownloadsOnlyASoundFile) {
  std::string header(32, '\0'), image;
  // The length 6 is needed because the literal holds zero bytes. The two bytes at offset 28 are
  // the image's size, high byte first: 0x4004 = 16,388.
  header.replace(0, 6, "\x01\x00\x00\x2A\x00\x05", 6).replace(28, 2, "\x40\x04");
  while (image.size() < 16388) image += char(image.size() % 251);
  const std::string magic = "VmK_FW\r\n", sound = magic + 'a' + '\0' + header + image;
  // In turn: a text without its end, a text one character too long, a cut within the header and an
  // image short of its last byte.
  for (const std::string& faulty : {magic + "endless", magic + "ab" + '\0' + header + image,
                                    sound.substr(0, 20), sound.substr(0, sound.size() - 1)}) {
    PutFile("firmware", faulty);
    EXPECT_EQ(canFlashDevice(14, "firmware"), ErrGeneral);
  }
  PutFile("firmware", sound);
  EXPECT_EQ(canFlashDevice(14, "firmware"), CanOk);
  EXPECT_TRUE(card.flash == image);

  // The card has been updated by other means.
  card.flash.clear();
  card.minor_digits = 0x3030;
  EXPECT_EQ(canFlashDevice(14, "firmware"), CanOk);
  EXPECT_THAT(card.flash, ::testing::IsEmpty());
  card.pulled = true;
  EXPECT_EQ(canFlashDevice(14, "firmware"), ErrGeneral);
}

TEST_F(Pc104, StampsFramesWithTheCardsCounterAcrossItsWrap) {
  card.start = 0xFFFF'FFFF - 10'000;  // 40 ms before the wrap.
  const Handle handle(42, {.mode = CanModeEcho});
  const std::uint64_t first = card.Ticks();
  FrameList frames;
  // Runs from 10,000 ticks before the wrap to as many after it, about 80 ms at 250 ticks per
  // millisecond.
  while (card.Ticks() < 0x1'0000'0000 + 10'000) {
    card.Inject(FrameList{Standard(1)});
    handle.Write(Standard(2));
    for (const CanMessage& frame : handle.Read(2)) frames.push_back(frame);
  }
  const std::uint64_t last = card.Ticks();
  // Ticks() itself passes 2^32 without wrapping, so the stamps must keep rising too: none may lie
  // below the one before it.
  std::uint32_t earliest = first / 25;
  for (const CanMessage& frame : frames) {
    EXPECT_GE(frame.timestamp, earliest);
    EXPECT_LE(frame.timestamp, last / 25);
    EXPECT_EQ(frame.flags, 0);
    earliest = frame.timestamp;
  }
}

/// A card whose driver is set up before the service starts.
class Pc104Driver : public ServiceTest {
 protected:
  void Start() {
    card.Install(*this);
    StartService(card.Devices());
  }

  SimulatedPc104 card;
};

TEST_F(Pc104Driver, LeavesTheNetsOfAnotherDriverVersionUnavailable) {
  card.driver_version = 0x0200;
  Start();
  for (const Net net : {42, 43}) {
    EXPECT_EQ(Shared().InfoOfNet(net).NetStatusWord, 4);
    EXPECT_EQ(Shared().OfNet(net).NetAvailable, 0);
    EXPECT_EQ(Shared().OfNet(net).NetPresent, 1);
  }
  EXPECT_NE(TryOpen(42), CanOk);
}

TEST_F(Pc104Driver, ServesTheSecondCardWithItsOwnTime) {
  card.cards = 2;
  card.number = 2;
  Start();
  ExpectBothChannelsInOrder(card, 20);

  const Handle handle(46);
  card.Emit({0, 0xFFFF, 0xFFFE, 0, 0, 0, 0, 0, 0});
  std::uint32_t device_time = 0;
  std::uint64_t host_time = 0;
  EXPECT_TRUE(
      Eventually([&] { return canGetSyncTimer(handle, &device_time, &host_time) || host_time; }));
  // The same record gives 171,798,791 in the first test, after a wrap; this card's clock has not
  // wrapped, so its 2500 ticks stand alone.
  EXPECT_EQ(device_time, 2500 / 25);
  EXPECT_EQ(host_time, 777);
}

}  // namespace
}  // namespace norvalib::test
