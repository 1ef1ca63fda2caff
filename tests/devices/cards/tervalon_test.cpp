/*
 * Tests both generations of the Tervalon card through the service and, for the steps of opening,
 * through the card classes themselves. Tests of what both share run once for each generation; the
 * rest belong to one: hex files and the multi-card driver to the first, S-record images, the
 * bridge's timing and the EEPROM to the second. Host and firmware share a memory in which the host
 * must get its turn before it touches the rings or command words; a test takes that turn away with
 * `denies`. Words of that memory are read with Peek and set with Raise, and `pulled` takes the
 * card out.
 */
#include "base/text.hpp"
#include "card_checks.hpp"
#include "devices/cards/tervalon_v1_device.hpp"
#include "devices/cards/tervalon_v2_device.hpp"
#include "logging/log_files.hpp"
#include "platform/named_mutex.hpp"
#include "sim/cards/simulated_tervalon.hpp"

namespace norvalib::test {
namespace {

using ::testing::HasSubstr;

template <class Card>
class Tervalon : public ServiceTest {
 protected:
  // Called by the tests, not by SetUp, so that a test can first change the card that the service
  // will find.
  void Start() {
    card.Install(*this);
    StartService({0});
  }

  Card card;
};

using Generations = ::testing::Types<SimulatedTervalonV1, SimulatedTervalonV2>;
// Runs each TYPED_TEST below for both cards. Their bodies say `this->` because the base class
// depends on the type parameter, and its names are not found otherwise.
TYPED_TEST_SUITE(Tervalon, Generations);

TYPED_TEST(Tervalon, KeepsBothChannelsInOrderAcrossManyWrapsOfEveryRing) {
  this->Start();
  ExpectBothChannelsInOrder(this->card, 2000);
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

  // Both directions were held back, not dropped: once turns are given again, all 100 frames each
  // way arrive in order.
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

TYPED_TEST(Tervalon, TakesALengthAboveEightAsEight) {
  this->Start();
  const Handle handle(0);
  const CanMessage frame = Standard(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8});
  CanMessage overlong = frame;
  overlong.length = 14;
  this->card.Inject({&overlong, 1});
  EXPECT_THAT(handle.Read(1), ::testing::ElementsAre(frame));
}

TYPED_TEST(Tervalon, DeliversFramesAndEchoesAtTheCardsTimesAndMarksALoss) {
  // The card's clock moves on by 0x123 with each entry that it writes, and wraps at 16 bits.
  this->card.device_time = 0xFF00;
  this->Start();
  const Handle handle(0, {.mode = CanModeConnect | CanModeEcho});
  const FrameList out = {Extended(0x1ABCDEF, {1, 2}), Remote(Standard(0x7FF))};
  handle.Write(out);
  // 0xFF00 + 0x123 = 0x10023, of which 16 bits leave 0x0023; the two received frames follow at
  // 0x0146 and 0x0269. The class passes these on as they are and does not count the wrap.
  EXPECT_TRUE(
      SameTimedFrames(handle.Read(2), {{At(Echo(out[0]), 0xFF00), At(Echo(out[1]), 0x0023)}}));
  const FrameList in = {Standard(0x100, {3}), At(Extended(0x1F, {4, 5, 6}), 0, CanFlagLost)};
  this->card.Inject(in);
  EXPECT_TRUE(
      SameTimedFrames(handle.Read(2), {{At(in[0], 0x0146), At(in[1], 0x0269, CanFlagLost)}}));
}

TYPED_TEST(Tervalon, SetsTheFlagOfAChannelThatIsToTakeNoExtendedFrames) {
  this->Start();
  const Handle handle(0);
  EXPECT_EQ(Instruct(handle, {0xFF01, 1, 0}), CanOk);
  EXPECT_EQ(Instruct(handle, {0xFF01, 0, 5}), CanOk);
  // One bit for each channel: the value 0 for channel 1 has set bit 1, and the value 5 for channel
  // 0 leaves bit 0 clear, which makes 2.
  EXPECT_EQ(this->card.Peek(0xF4), 2);
  EXPECT_EQ(Instruct(handle, {0xFF03}), ErrGeneral);
}

TYPED_TEST(Tervalon, FailsCommandsThatGetNoTurnAndWritesNothing) {
  this->Start();
  const Handle handle(1);
  EXPECT_EQ(canSetTxDelay(handle, 3), CanOk);
  this->card.denies = true;
  // The result is not looked at; what counts is that the word still holds the 3 from before.
  canSetTxDelay(handle, 7);
  EXPECT_EQ(this->card.Peek(0xA4), 3);
  for (const InstructionBlock& block :
       {InstructionBlock{0x58, 9}, {0x5C}, {0xFF01}, {0xFF02, 1, 9}}) {
    EXPECT_EQ(Instruct(handle, block), ErrGeneral) << block[0];
  }
  EXPECT_EQ(this->card.Peek(0x58) | this->card.Peek(0xF4), 0);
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
  // Writes the three files of an update: a list with the version and the names, the downloader,
  // and the program, which is the part that the tests vary.
  static void PutUpdate(std::string_view program) {
    const std::string folder = "Driver\\Tervalon\\Firmware\\";
    PutFile(folder + "FlashTervalon.txt", "0x0121\r\nprogram.hex\r\nloader.hex\r\n");
    // The card takes only the downloader's part from 0xC000 to 0xC9FF.
    PutFile(folder + "loader.hex", ":02BFFF0011220D\n:02C9FF003344BF\n");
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
  // The service starts before there is a card, so the class has to look again later to find it.
  StartImpatiently();
  card.Install(*this);
  ASSERT_TRUE(Eventually([] { return Shared().OfNet(1).NetPresent == 1; }));
  std::string image(0x10000, '\xFF');
  // The first record straddles 0x2000. The second has three bytes from 0xFFFE on, and the third,
  // 0x45, would lie at 0x10000, past the 64 KiB image, so only "CD" arrives.
  image.replace(0x1FFF, 2, "AB").replace(0xFFFE, 2, "CD");
  EXPECT_TRUE(card.flash == image);
  // 0xC000 to 0xC9FF are 2560 bytes. Of the loader's four bytes, 0x11 at 0xBFFF and 0x44 at 0xCA00
  // fall outside, which leaves 0x22 first and 0x33 last with 2558 bytes of 0xFF between.
  EXPECT_TRUE(card.xram == '\x22' + std::string(2558, '\xFF') + '\x33');
  EXPECT_EQ(TryOpen(0), CanOk);
}

TEST_F(TervalonV1, KeepsItsFirmwareWhenAnUpdateCannotSucceed) {
  // An empty file, a file with only its end record, a record that states 16 bytes but is cut
  // short, and a sound record whose downloader the card does not confirm.
  const std::pair<const char*, bool> cases[] = {
      {"", true}, {":00000001FF\n", true}, {":10000000AB\n", true}, {":01000000AA55\n", false}};
  SwitchLoggingOn(0, kHardwareTrigger);
  card.Install(*this);
  for (const auto& [program, confirms] : cases) {
    PutUpdate(program);
    card.confirms_downloader = confirms;
    // Old logs go first, since AwaitLog could otherwise find the line of the round before.
    std::filesystem::remove_all("Logging");
    StartImpatiently();
    EXPECT_THAT(AwaitLog("TRIGGER"), HasSubstr(";Hardware;Tervalon;")) << program;
    EXPECT_TRUE(card.flash.empty()) << program;
    EXPECT_EQ(TryOpen(0), CanOk);
    EndService();
  }
}

TEST_F(TervalonV1, PrintsAnEndlessPageOnlyToItsEndAndKeepsACurrentOrProtectedFirmware) {
  PutUpdate(":01000000AA55\n");
  card.Install(*this);
  // 01.21 is the version that the update's list names; the other differs from it and still must
  // not be replaced.
  for (const char* version : {"01.21", " 1.78"}) {
    const std::string page = std::string(256, 'x').replace(58, 5, version);
    card.info_pages = page + std::string(256, 'Y');
    ::testing::internal::CaptureStdout();
    StartImpatiently();
    // The page fills its 256 bytes without an end mark, so a reader that ran on would print a Y
    // where the line break is expected.
    EXPECT_THAT(::testing::internal::GetCapturedStdout(), HasSubstr(page + '\n'));
    EXPECT_TRUE(card.flash.empty()) << version;
    EndService();
  }
}

TEST_F(TervalonV1, IsServedBehindTheMultiCardDriverAndTellsWhichOfItsStepsFailed) {
  const auto open = [&] { return tervalon::v1::Card(hardware).OpenMultiCardDriver(0); };
  card.behind_multi_card_driver = true;
  EXPECT_EQ(open(), ErrDeviceNotReady);
  card.Install(*this);
  {
    // Before any event is registered, since the driver keeps the one that it was given.
    const auto squatter = NamedMutex::Create("VMK_HW_EVENT00");
    // Windows keeps named mutexes and events in one namespace, so a mutex of that name stops the
    // event from being created; the scope's end frees the name.
    EXPECT_EQ(open(), ErrDriverEventCreate);
  }
  const std::pair<std::uint32_t, Result> refusals[] = {{0xA028254C, ErrDriverOpen},
                                                       {0xA0282540, ErrDriverWindow},
                                                       {0xA0282548, ErrDriverEventRegister}};
  for (const auto& [control, result] : refusals) {
    card.refused_control = control;
    EXPECT_EQ(open(), result) << std::hex << control;
  }
  card.refused_control = 0;
  // One byte short of the 12 that are accepted below: a short answer counts as a failed open.
  card.card_info_size = 11;
  EXPECT_EQ(open(), ErrDriverOpen);
  card.card_info_size = 12;

  StartService({0});
  EXPECT_TRUE(NamedEvent::Open("VMK_HW_EVENT00"));
  ExpectBothChannelsInOrder(card, 100);
}

TEST_F(TervalonV1, FailsAnOpenForWhichTheFirmwareGivesNoTurn) {
  Start();
  card.denies = true;
  EXPECT_TRUE(FailsInTime(TryOpen(0)));
  card.denies = false;
  EXPECT_EQ(TryOpen(0), CanOk);
}

TEST_F(TervalonV1, ReportsBusErrors) {
  Start();
  const Handle handle(1);
  card.Raise(0x98, 0x40);
  EXPECT_EQ(NextStatusBits(handle), CanStatusBusError);
}

TEST_F(TervalonV1, ServesItsInstructions) {
  // With this version 0xFF01 gives ErrFirmwareVersion at the end, while the typed test above has
  // it served at the card's default version.
  card.firmware_version = 0x117F;
  Start();
  const Handle handle(0);
  InstructionBlock bytes = {0x53, 0, 250, 6}, word = {0x5C};
  EXPECT_EQ(canInstruction(handle, bytes.data()), CanOk);
  // 250 + 6 = 256 ends exactly at the end of the bytes that can be read; the seventh word shows
  // that nothing more is stored. One byte more is refused, and so are 9 bytes from 0.
  EXPECT_THAT(std::span(bytes).subspan(4, 7),
              ::testing::ElementsAre(250, 251, 252, 253, 254, 255, 0));
  EXPECT_EQ(Instruct(handle, {0x53, 0, 250, 7}), ErrGeneral);
  EXPECT_EQ(Instruct(handle, {0x53, 0, 0, 9}), ErrGeneral);

  EXPECT_EQ(Instruct(handle, {0x58, 0xCAFE}), CanOk);
  EXPECT_EQ(card.Peek(0x58), 0xCAFE);
  card.Raise(0x5C, 0xBEEF);
  EXPECT_EQ(canInstruction(handle, word.data()), CanOk);
  EXPECT_EQ(word[1], 0xBEEF);
  EXPECT_EQ(Instruct(handle, {0xFF01}), ErrFirmwareVersion);
}

struct TimingCase {
  std::int32_t baud;
  std::uint32_t first_generation[2], second_generation[2];
};

// Each generation's pair is its timing word and the word at 0xA0. The latter doubles from index 2
// to 3, where the rate halves: 0x35 to 0x6A and 0x230 to 0x460. The last row, -1, has all its bits
// set and is taken as a user's own timing.
constexpr TimingCase kTimingCases[] = {
    {0, {0x58C0, 0x1A}, {0x04BA0107, 0x118}},     {1, {0x7AC0, 0x21}, {0x04BF0107, 0x15E}},
    {2, {0x58C1, 0x35}, {0x09BA0107, 0x230}},     {3, {0x58C3, 0x6A}, {0x18B90104, 0x460}},
    {4, {0x58C7, 0xD4}, {0x31B90104, 0x8C0}},     {5, {0x7AC7, 0x109}, {0x31BA0107, 0xAF0}},
    {6, {0x58D3, 0x212}, {0x63BA0107, 0x15E0}},   {7, {0x7AE7, 0x52D}, {0xF9BA0107, 0x36B0}},
    {-1, {0xFFFF, 0x1FFF}, {0x3FFF0107, 0x14000}}};

TYPED_TEST(Tervalon, IsGivenTheTimingOfEachBitRateAndOfAUser) {
  constexpr bool kIsFirst = std::is_same_v<TypeParam, SimulatedTervalonV1>;
  this->Start();
  const Handle handle(1);
  for (const auto& [baud, first, second] : kTimingCases) {
    EXPECT_EQ(canSetBaudrate(handle, baud), CanOk);
    // The first generation has its timing in the upper half of 0x60, whose lower half holds the
    // event bits that another test raises; hence the shift.
    const std::array words = {kIsFirst ? this->card.Peek(0x60) >> 16 : this->card.Peek(0x64),
                              this->card.Peek(0xA0)};
    EXPECT_THAT(words, ::testing::ElementsAreArray(kIsFirst ? first : second)) << baud;
  }
  EXPECT_EQ(canSetBaudrate(handle, 8), ErrAccessFailed);
}

using TervalonV2 = Tervalon<SimulatedTervalonV2>;

/// It takes five lines for a file to be recognised as S-records.
std::string SRecordFile(const std::string& record) {
  return "S0030000FC\nS0030000FC\nS0030000FC\n" + record + "\nS9030000FC\n";
}

TEST_F(TervalonV2, DeliversAnErrorFrameAtTheCardsTimeAndWithoutFlags) {
  Start();
  const Handle handle(0, {.open_flags = CanOpenErrorFrames});
  // Of the last three bytes, 0x21 and 0x43 are the time, low byte first: 0x4321.
  card.InjectEntry(0, {0xFF, 0xFF, 0xFF, 0xFF, 0x81, 1, 2, 3, 4, 5, 6, 7, 8, 0x21, 0x43, 0});
  EXPECT_TRUE(SameTimedFrames(handle.Read(1), {{At(CanMessage{.type = CanTypeError}, 0x4321)}}));
}

TEST_F(TervalonV2, ReportsBusErrorsAndAGrowingOverflowCounter) {
  Start();
  const Handle first(0), second(1);
  card.Raise(0x98, 0x20);
  EXPECT_EQ(NextStatusBits(second), CanStatusBusError);
  for (const std::size_t counter : {0x38, 0x3C}) {
    card.Raise(counter, 1);
    EXPECT_EQ(NextStatusBits(first), 0x100) << counter;
    // A code is reported again only after a pass without it.
    ASSERT_TRUE(Eventually([] { return Shared().Handles.TervalonStatusWord[0] == 0; }));
  }
}

TEST_F(TervalonV2, DownloadsAnImageInPiecesAndFailsWhenThereIsNoneOrItIsRefused) {
  // Every eight characters hold their own offset, so a piece that is lost or put in the wrong
  // place shows in the comparison.
  std::string image;
  while (image.size() < 45'120) image += Format("%07u,", unsigned(image.size()));
  PutFile("image.bin", image);
  PutFile("empty.bin", "");
  Start();
  // A bad file must be found before the card is reset, which would show as a pause.
  const std::size_t pauses = hardware.Pauses().size();
  EXPECT_EQ(canFlashDevice(0, "missing.bin"), ErrGeneral);
  EXPECT_EQ(canFlashDevice(0, "empty.bin"), ErrGeneral);
  EXPECT_EQ(hardware.Pauses().size(), pauses) << "the card was reset";

  EXPECT_EQ(canFlashDevice(0, "image.bin"), CanOk);
  EXPECT_TRUE(card.flash == image);
  // No answer to the end of a segment is accepted as success, but a refusal is not.
  card.ignores_segment_end = true;
  EXPECT_EQ(canFlashDevice(0, "image.bin"), CanOk);
  card.ignores_segment_end = false;
  card.refuses_segment_end = true;
  EXPECT_EQ(canFlashDevice(0, "image.bin"), ErrGeneral);
  card.pulled = true;
  EXPECT_EQ(canFlashDevice(0, "image.bin"), ErrGeneral);
}

TEST_F(TervalonV2, DownloadsEachSegmentToItsAddressThroughTheWholeSequenceOfTheLoader) {
  // 64 bytes at 0x10000 in two records, and 5 bytes at 0x30000 that are padded to 64.
  PutFile(
      "image.s19",
      SRecordFile("S224010000404142434445464748494A4B4C4D4E4F505152535455565758595A5B5C5D5E5FEA\n"
                  "S224010020606162636465666768696A6B6C6D6E6F707172737475767778797A7B7C7D7E7FCA\n"
                  "S209030000C0C1C2C3C429"));
  Start();
  EXPECT_EQ(canFlashDevice(0, "image.s19"), CanOk);
  std::string first(64, '\0');
  std::iota(first.begin(), first.end(), '\x40');
  EXPECT_EQ(card.flash, first + "\xC0\xC1\xC2\xC3\xC4" + std::string(59, '\xFF'));
  // Two starts for three records: 0x10000 + 32 = 0x10020, so the second record carries on the
  // first.
  EXPECT_THAT(card.segment_starts, ::testing::ElementsAre(0x10000, 0x30000));
}

TEST_F(TervalonV2, HoldsTheCardInResetWhileNoNetIsOpenAndTimesTheBridgeForEachStep) {
  constexpr std::uint32_t kIdle = 0x00800000, kRunning = 0x00A15080, kDownload = 0x01800000;
  PutFile("image.bin", std::string(64, 'x'));
  Start();
  EXPECT_TRUE(card.HeldInReset());
  EXPECT_THAT(card.BusTimings(), ::testing::ElementsAre(kIdle, kRunning));
  // Bit 0 follows the reset: 0 while the card is held, 1 while a handle is open.
  EXPECT_EQ(card.Register(0x4C) & 1, 0);
  for (int open = 0; open < 2; ++open) {
    {
      const Handle handle(0);
      EXPECT_FALSE(card.HeldInReset());
      EXPECT_EQ(card.Register(0x4C) & 1, 1);
    }
    EXPECT_TRUE(Eventually([&] { return card.HeldInReset(); })) << open;
  }

  const std::size_t before = card.BusTimings().size();
  EXPECT_EQ(canFlashDevice(0, "image.bin"), CanOk);
  const std::vector<std::uint32_t> timings = card.BusTimings();
  EXPECT_THAT(std::span(timings).subspan(before),
              ::testing::ElementsAre(kRunning, kDownload, kRunning, kIdle, kRunning));
}

TEST_F(TervalonV2, IsOfferedOnlyOnceBothImagesOfItsRevisionAreDownloaded) {
  const std::string folder = "Driver\\Tervalonv2\\Firmware\\Rev0\\";
  PutFirmware(folder + "ktr415v2_fpga_v0102.srec", SRecordFile("S104000046B5"));
  PutFirmware(folder + "ktr415_app_v0.D0.0.0.S19", SRecordFile("S104000041BA"));
  // While the loader states this offset no download can succeed, so the nets cannot be opened; a
  // usable offset later lets the class try again with no restart.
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
  // Each image is one byte, 'F' (0x46) or 'A' (0x41), filled up to 64 with 0xFF; the FPGA's goes
  // first.
  EXPECT_EQ(card.flash, 'F' + padding + 'A' + padding);
  EXPECT_EQ(card.Slot().subsystem_word, 0x341310B5);
  EXPECT_EQ(TryOpen(0), CanOk);
}

TEST_F(TervalonV2, ConvertsAUsersTiming) {
  Start();
  // 0x35 and 0x58C1 are the first generation's words for index 2 in kTimingCases. The result is
  // not the second generation's entry for that index, 0x09BA0107 with 0x230, so the user's words
  // are converted and not looked up.
  const Handle handle(1, {.baud = static_cast<std::int32_t>(0x803558C1)});
  EXPECT_EQ(card.Peek(0x64), 0x09DD0104);
  EXPECT_EQ(card.Peek(0xA0), 540);
}

TEST_F(TervalonV2, DownloadsAtTheStartOnlyWhatDiffersAndOnlyFromSoundFiles) {
  const std::string folder = "Driver\\Tervalonv2\\Firmware\\Rev1\\", padding(63, '\xFF');
  const std::string application = folder + "ktr415_app_v0.D0.0.0.S19";
  PutFirmware(folder + "ktr415v2_fpga_v0106.srec", SRecordFile("S104000046B5"));
  PutFirmware(application, SRecordFile("S104000041BA"));
  card.revision = 0x101;
  card.Install(*this);
  // Gives what one start has downloaded and empties the flash, so that the next call shows its own
  // download alone. The versions are set first, because the class compares them with the files at
  // the start.
  const auto downloaded = [&](std::uint32_t fpga_version, std::uint32_t application_version) {
    card.fpga_version = fpga_version;
    card.application_version = application_version;
    StartService({0});
    EXPECT_EQ(TryOpen(0), CanOk);
    EndService();
    return std::exchange(card.flash, "");
  };
  // Both versions are those in the file names, 0x106 and 0.D0.0.0, so nothing is sent; in the next
  // two calls one differs and only its image goes.
  EXPECT_EQ(downloaded(0x106, 0x00D00000), "");
  EXPECT_EQ(downloaded(0x102, 0x00D00000), 'F' + padding);
  EXPECT_EQ(downloaded(0x106, 0x00D00001), 'A' + padding);
  // The record's own checksum is right, 0x04 + 0x42 = 0x46 with the complement 0xB9, but the file
  // is written by PutFile and not PutFirmware. Both versions differ now, and yet neither image is
  // sent, not even the FPGA's, whose file is untouched.
  PutFile(application, SRecordFile("S104000042B9"));
  EXPECT_EQ(downloaded(0x102, 0x00D00001), "");
}

TEST_F(TervalonV2, SendsNoImageToALoaderThatStatesNonsense) {
  const struct {
    std::uint32_t request_offset_word, reply_offset_word, reply_length;
  } cases[] = {{0x00300000, 0x00700000, 4},  // No room for a whole piece.
               {0x02020000, 0x00700000, 4},  // Not aligned.
               {0x00020000, 0xFC7F0000, 4},  // The reply would reach into the semaphores.
               {0x00020000, 0x00700000, 0x10000}};
  PutFile("image.bin", std::string(22'528, 'x'));
  Start();
  for (const auto& loader : cases) {
    card.request_offset_word = loader.request_offset_word;
    card.reply_offset_word = loader.reply_offset_word;
    card.reply_length = loader.reply_length;
    EXPECT_EQ(canFlashDevice(0, "image.bin"), ErrGeneral) << &loader - cases;
    // The reply's length is seen only after a request, so the last row alone expects one. The
    // count is not set back between rows, which is why that row has to stay last.
    EXPECT_EQ(card.loader_requests > 0, loader.reply_length != 4) << "bad offsets stop it at once";
    EXPECT_TRUE(card.flash.empty());
  }
}

TEST_F(TervalonV2, IsNotOpenedWithoutBothOfItsRegionsOrWithAForeignEeprom) {
  const auto open = [&] { return tervalon::v2::Card(hardware).OpenPlxDevice(0); };
  card.Install(*this);
  for (const int bar : {0, 2}) {
    // A region with address 0 counts as missing; the address is put back so that the next round
    // lacks one region alone.
    const std::uintptr_t address = std::exchange(card.Slot().bars[bar], 0);
    EXPECT_EQ(open(), ErrDriverWindow) << bar;
    card.Slot().bars[bar] = address;
  }
  EXPECT_EQ(open(), CanOk);
  card.Slot().subsystem_word = 0x12345678;
  EXPECT_EQ(open(), ErrNotApplicable);
}

TEST_F(TervalonV2, ServesItsRegisterButNoInstructionOfTheFirstGeneration) {
  Start();
  const Handle handle(0);
  EXPECT_EQ(Instruct(handle, {0xFF02, 1, 0xCAFE}), CanOk);
  EXPECT_EQ(card.Peek(0x5000), 0xCAFE);
  InstructionBlock read = {0xFF02};
  EXPECT_EQ(canInstruction(handle, read.data()), CanOk);
  EXPECT_EQ(read[2], 0xCAFE);
  for (const std::uint32_t code : {0x53, 0x58, 0x5C})
    EXPECT_EQ(Instruct(handle, {code}), ErrGeneral);
}

TEST_F(TervalonV2, ServesItsEepromAndSerialNumber) {
  // The first two bytes become `high`, 0x1234, and the next four `low`, high byte first; the last
  // two of them are 0 here.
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
  // Reading back alone would also agree if both calls used the same wrong address.
  EXPECT_TRUE(std::equal(written.begin(), written.end(), &card.eeprom[3]));

  card.denies = true;
  EXPECT_EQ(canWriteEeprom(handle, 3, 241, written.data()), ErrGeneral);
  EXPECT_EQ(canGetHWSerialNumber(handle, &high, &low), ErrGeneral);
}

TEST_F(TervalonV2, ReportsACardThatWasPulledAsStopped) {
  Start();
  const Handle first(0), second(1);
  card.pulled = true;
  EXPECT_TRUE(first.AwaitStatus(CanStatusFirmwareDead));
  EXPECT_TRUE(second.AwaitStatus(CanStatusFirmwareDead));
}

TEST_F(TervalonV2, LoadsItsBridgeTableCountsLevelsAndReportsAStoppedFirmware) {
  Start();
  const Handle first(0), second(1);
  // The code is stored under its mask: 0x123 & 0x7F0 = 0x120.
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
  // A handle opened after the stop must be told too.
  EXPECT_TRUE(Handle(1).AwaitStatus(CanStatusFirmwareDead));
}

}  // namespace
}  // namespace norvalib::test
