#include <future>
#include <numeric>

#include "base/text.hpp"
#include "devices/usb/usb_test.hpp"

namespace norvalib::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

constexpr std::uint32_t kArea0 = 0xC0000, kArea1 = 0xC4000, kArea2 = 0xC8000, kArea3 = 0xCC000;
constexpr char kDravusImage[] = R"(Driver\Dravus\Firmware\DRAVUS_V4904.S19)";
constexpr char kOldConfiguration[] = R"(Driver\Dravus\Firmware\DRAVUS_V2903.S19)";
constexpr char kNewConfiguration[] = R"(Driver\Dravus\Firmware\DRAVUS_V3A03.S19)";
constexpr char kPellaroImage[] = R"(Driver\Dravus20\Firmware\pellaro_1.O.0.0.hex)";

HexSegment Piece(std::uint32_t address, std::uint8_t first_byte, std::size_t size = 256) {
  HexSegment segment{address, ByteList(size)};
  for (std::size_t i = 0; i < size; ++i) segment.data[i] = first_byte + i + i / 251;
  return segment;
}

/// Motorola S-records, or Intel HEX.
std::string ImageText(const HexSegments& segments, bool intel) {
  std::string text;
  const auto line = [&](ByteList head, Bytes data) {
    head.insert(head.end(), data.begin(), data.end());
    head.push_back((intel ? 0 : 0xFF) - std::accumulate(head.begin(), head.end(), 0));
    text += (intel ? ":" : "S2") + HexBytes(head) + '\n';
  };
  for (const HexSegment& segment : segments) {
    for (std::size_t done = 0; done < segment.data.size(); done += 32) {
      ByteList at;
      AppendBig<std::uint32_t>(at, segment.address + done);
      const Bytes data = Bytes(segment.data).subspan(done, 32);
      if (intel) line({2, 0, 0, 4}, Bytes(at).first(2));
      line(intel ? ByteList{32, at[2], at[3], 0} : ByteList{36, at[1], at[2], at[3]}, data);
    }
  }
  return text + (intel ? ":00000001FF\n" : "S804000000FB\n");
}

::testing::AssertionResult Holds(SimulatedDravus& device, const HexSegments& segments) {
  const ByteList flash = device.Get(&State::flash);
  ByteList expected(flash.size(), 0xFF);
  for (const HexSegment& segment : segments)
    std::ranges::copy(segment.data, &expected[segment.address]);
  const auto difference = std::ranges::mismatch(flash, expected).in1;
  if (difference == flash.end()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "differs at " << std::hex << difference - flash.begin();
}

DravusModel Outdated(const DravusModel& model) { return With(model, &DravusModel::firmware, 'H'); }

class UsbFirmware : public UsbTest {
 protected:
  static void PutDravusFiles(const HexSegments& image) {
    PutFirmware(kDravusImage, ImageText(image, false));
    PutFirmware(kOldConfiguration, ImageText({Piece(kArea0, 2), Piece(kArea3, 2)}, false));
    PutFirmware(kNewConfiguration, ImageText({Piece(kArea0, 3)}, false));
  }

  static std::pair<std::uint32_t, std::uint32_t> Progress() {
    const auto& words = Shared().ServiceInfo.ServiceInfoWord;
    return {words[0], words[1]};
  }

  /// Notes the percentage at each request that the boot loader gets during an update.
  void WatchProgress(SimulatedDravus& device, DeviceId index) {
    device.Set(&State::boot_loader_accepts, [this, index](Bytes) {
      const auto [state, percent] = Progress();
      if (state == 1 && Shared().OfDevice(index).DeviceBusy) percentages.push_back(percent);
      return true;
    });
  }

  void ExpectProgressWasPublished() const {
    EXPECT_TRUE(std::ranges::is_sorted(percentages));
    EXPECT_GE(std::set(percentages.begin(), percentages.end()).size(), 10);
    EXPECT_EQ(percentages.back(), 100);
    EXPECT_THAT(Progress(), Pair(0, 0));
  }

  static void RefuseRequests(SimulatedDravus& device, std::uint8_t command) {
    device.Set(&State::boot_loader_accepts, [=](Bytes request) { return request[2] != command; });
  }

  [[nodiscard]] static bool AwaitsReplug() {
    return Eventually([] { return Progress().first == 2; });
  }

  const HexSegment application = Piece(kArea2, 'I');
  std::vector<std::uint32_t> percentages;
};

TEST_F(UsbFirmware, AFirstGenerationDeviceIsUpdatedAreaByArea) {
  // A full area runs into the next one; a segment inside an area is not for the flash.
  const HexSegments areas = {Piece(kArea1, 9, 0x4000), application};
  PutDravusFiles({areas[0], areas[1], Piece(kArea3 + 0x2000, 5)});
  SimulatedDravus& device = StartWith(Outdated(Dravus()), kDravusNet);
  WatchProgress(device, 7);
  ExpectTraffic(Handle(kDravusNet), device, 0);
  EXPECT_TRUE(Holds(device, areas));
  ExpectProgressWasPublished();
}

struct ConfigurationCase {
  std::string name, identity;
  std::uint32_t record_at;
  char version;
  std::uint32_t flag;
  std::uint8_t written;  ///< 1 to 3 for that of a file, 0 for its own.
};
void PrintTo(const ConfigurationCase& row, std::ostream* out) { *out << row.name; }

class UsbConfiguration : public UsbFirmware,
                         public ::testing::WithParamInterface<ConfigurationCase> {};
INSTANTIATE_TEST_SUITE_P(
    Usb, UsbConfiguration,
    ::testing::Values(ConfigurationCase{"OldRecordIsKept", "++ HWV10.", 16'300, '8', 1, 0},
                      ConfigurationCase{"NewerRecord", "++ HWV10.", 100, '9', 0, 2},
                      ConfigurationCase{"ErasedVersion", "++ HWV10.", 100, '\xFF', 0, 2},
                      ConfigurationCase{"RecordCutOffByTheEnd", "++ HWV10.", 16'370, '8', 0, 2},
                      ConfigurationCase{"NewDevice", "<< HWV12. SFV01.10", 100, '8', 0, 1},
                      ConfigurationCase{"NewDeviceForced", "<< HWV12.", 100, '8', 1, 3},
                      ConfigurationCase{"NewBootLoader", "<< SFV01.10", 100, '8', 0, 3}),
    ::testing::PrintToStringParamName());

TEST_P(UsbConfiguration, ComesFromTheRightSource) {
  const ConfigurationCase& row = GetParam();
  SetSetting("FlagFlashDRAVUS", row.flag);
  PutDravusFiles({Piece(kArea0, 1), application});
  SimulatedDravus& device =
      StartWith(With(Outdated(Dravus()), &DravusModel::boot_identity, row.identity), kDravusNet);
  const std::string record = std::string("V----M----K----0-------.---------") + row.version;
  const HexSegment own{kArea0 + row.record_at, {record.begin(), record.end()}};
  device.With([&](State& state) { std::ranges::copy(own.data, &state.flash[own.address]); });

  EXPECT_EQ(TryOpen(kDravusNet), CanOk);
  EXPECT_TRUE(Holds(device, {row.written ? Piece(kArea0, row.written) : own, application}));
}

TEST_F(UsbFirmware, ASecondGenerationDeviceIsUpdatedPageByPage) {
  PutFirmware(kPellaroImage, ImageText({Piece(0x40000000, 'O'), Piece(0x40007000, 1, 64)}, true));
  SimulatedDravus& device = StartWith(Outdated(Pellaro()), kPellaroNet);
  WatchProgress(device, 30);
  ExpectTraffic(Handle(kPellaroNet), device, 0);
  EXPECT_TRUE(Holds(device, {Piece(0x2000, 'O'), Piece(0x9000, 1, 64)}));
  EXPECT_THAT(device.Get(&State::erases), ElementsAre(Pair(2, 8)));
  ExpectProgressWasPublished();
  EXPECT_EQ(std::ranges::count(hardware.Pauses(), 80ms), 100);
  EXPECT_THAT(TakeCommands(device),
              ::testing::IsSupersetOf({Padded({82, 7, 0xD7, 1, 1}), Padded({183, 16})}));
  EXPECT_EQ(device.Get(&State::eeprom)[2007], 0);
}

TEST_F(UsbFirmware, AViremoGetsTheFileOfItsVariantEvenWithoutAnApplication) {
  const HexSegment halvor = Piece(0x2000, 'N'), ozm = Piece(0x2000, 'N', 512);
  PutFile(R"(Driver\Viremo\Firmware\Halvor\viremo_1.N.0.0.hex)", ImageText({halvor}, true));
  PutFile(R"(Driver\Viremo\Firmware\Ozm\viremo_1.N.0.0.hex)", ImageText({ozm}, true));
  const auto add = [&](const char* serial, std::uint16_t release, std::uint8_t firmware) -> auto& {
    return bus.Add(With(With(Usb2(0x8427, firmware), &DravusModel::serial, serial),
                        &DravusModel::release, release));
  };
  SimulatedDravus &first = add("1", 0, 0xFF), &second = add("2", 0x0100, 'M'),
                  &third = add("3", 0x1000, 'N');
  StartUsb({105, 108, 111});
  EXPECT_EQ(TryOpen(105), CanOk);
  EXPECT_EQ(TryOpen(108), CanOk);
  EXPECT_EQ(TryOpen(111), ErrFileOpen);
  EXPECT_TRUE(Holds(first, {halvor}));
  EXPECT_TRUE(Holds(second, {ozm}));
  EXPECT_THAT(third.Get(&State::erases), IsEmpty());
}

TEST_F(UsbFirmware, AForcedUpdateHappensOnceForTheMachine) {
  SetSetting("FlagFlashDRAVUS", 2);
  PutFirmware(kPellaroImage, ImageText({Piece(0x2000, 'O')}, true));
  SimulatedDravus &first = bus.Add(Pellaro()), &second = bus.Add(Morvi());
  StartUsb({kPellaroNet, kMorviNet});
  EXPECT_EQ(TryOpen(kPellaroNet), CanOk);
  EXPECT_EQ(TryOpen(kMorviNet), CanOk);
  EXPECT_EQ(first.Get(&State::erases).size(), 1);
  EXPECT_THAT(second.Get(&State::erases), IsEmpty());
}

TEST_F(UsbFirmware, WhatNoReplugCanMendFailsAtOnceAndErasesNothing) {
  SimulatedDravus &first = bus.Add(Outdated(Dravus())), &second = bus.Add(Outdated(Pellaro()));
  StartUsb({kDravusNet, kPellaroNet});
  const auto expect = [&](Net net, Result result, std::uint32_t state, const char* what) {
    const Deadline replug(limits.replug);
    EXPECT_EQ(TryOpen(net), result) << what;
    EXPECT_FALSE(replug.Passed()) << what;
    EXPECT_EQ(Shared().OfDevice(DeviceOf(net)).DeviceBusy, 0) << what;
    EXPECT_EQ(Shared().ServiceInfo.ServiceInfoWord[0].exchange(0), state) << what;
  };
  expect(kDravusNet, ErrFileOpen, 3, "no files");
  PutDravusFiles({application});
  PutFile(kNewConfiguration, "changed");
  expect(kDravusNet, ErrFirmwareUnsupported, 0, "the third file's checksum");
  PutDravusFiles({Piece(kArea0 + 0x2000, 1)});
  expect(kDravusNet, ErrFirmwareUpdate, 2, "nothing at an area's address");

  expect(kPellaroNet, ErrFileOpen, 3, "no file");
  // Without a checksum to compare with, the file itself must show that it holds an application.
  const std::pair<std::string, const char*> refused[] = {
      {"", "an empty file"},
      {"one line of text\n", "a line of text, which is read as binary at 0"},
      {ImageText({Piece(0x2000, 'O', 32)}, true), "Intel HEX too short to be taken for it"},
      {ImageText({Piece(0x2000, 'O')}, false), "S-records"},
      {ImageText({Piece(0x1F00, 'O')}, true), "data in the boot loader"},
      {ImageText({Piece(0x2000, 'O'), Piece(0x7CFE0, 1, 64)}, true), "beyond the last sector"}};
  for (const auto& [text, what] : refused) {
    PutFile(kPellaroImage, text);
    expect(kPellaroNet, ErrFirmwareUnsupported, 0, what);
  }
  PutFirmware(kPellaroImage, ImageText({Piece(0x1F00, 'O')}, true));
  expect(kPellaroNet, ErrFirmwareUnsupported, 0, "data in the boot loader, with its checksum");
  PutFile(kPellaroImage, ImageText({Piece(0x2000, 'O')}, true));
  expect(kPellaroNet, ErrFirmwareUnsupported, 0, "its checksum");
  EXPECT_THAT(first.Get(&State::erases), IsEmpty());
  EXPECT_THAT(second.Get(&State::erases), IsEmpty());
}

TEST_F(UsbFirmware, ARefusedFirmwareLevelIsLeftAlone) {
  PutDravusFiles({application});
  SimulatedDravus& device = StartWith(
      With(Outdated(Dravus()), &DravusModel::boot_identity, "<< HWV12. SFV01.03"), kDravusNet);
  EXPECT_EQ(TryOpen(kDravusNet), ErrFirmwareUnsupported);
  EXPECT_EQ(canFlashDevice(7, kDravusImage), ErrFirmwareUnsupported);
  EXPECT_THAT(device.Get(&State::erases), IsEmpty());
}

TEST_F(UsbFirmware, ADeviceThatStaysWrongIsGivenUpAtTheFourthAttempt) {
  PutFirmware(kPellaroImage, ImageText({Piece(0x2000, 'H')}, true));
  SimulatedDravus& device = StartWith(Outdated(Pellaro()), kPellaroNet);
  EXPECT_EQ(TryOpen(kPellaroNet), ErrFirmwareUpdate);
  EXPECT_EQ(device.Get(&State::erases).size(), 3);
}

TEST_F(UsbFirmware, AnApplicationThatNeverStartsIsReplacedOnceAndThenGivenUp) {
  limits.extra_reply_polls = 0;
  PutFirmware(kPellaroImage, ImageText({Piece(0x2000, 'O')}, true));
  SimulatedDravus& device = StartWith(Pellaro(), kPellaroNet);
  device.Set(&State::application_hangs, true);
  EXPECT_EQ(objects[30]->StartThreads(), ErrAccessFailed);
  EXPECT_EQ(device.Get(&State::start_packets), 5 * 3 * 4);
  EXPECT_EQ(device.Get(&State::erases).size(), 1);
  EXPECT_THAT(hardware.UsbRestarts(), ElementsAre("USB\\VID_10E8&PID_1408", "USB\\ROOT"));
}

TEST_F(UsbFirmware, AFailedUpdateIsRepeatedAfterAReplug) {
  PutDravusFiles({application});
  SimulatedDravus& device = StartWith(Outdated(Dravus()), kDravusNet);
  RefuseRequests(device, 't');
  auto opened = std::async(std::launch::async, TryOpen, kDravusNet);
  EXPECT_TRUE(AwaitsReplug());
  EXPECT_EQ(Shared().OfDevice(7).DeviceBusy, 1);
  RefuseRequests(device, 0);
  // Until the host has noticed, as a user would.
  while (opened.wait_for(0s) != std::future_status::ready &&
         device.Get(&State::erases).size() < 2 && Progress().first == 2) {
    bus.SetPlugged(device, false);
    SleepFor(500ms);
    bus.SetPlugged(device, true);
    std::ignore = WaitUntil([] { return Progress().first != 2; }, 5s);
  }
  EXPECT_EQ(opened.get(), CanOk);
  EXPECT_TRUE(Holds(device, {application}));
}

TEST_F(UsbFirmware, TheWaitForAReplugEndsAtItsLimit) {
  limits.replug = 200ms;
  PutDravusFiles({application});
  SimulatedDravus& device =
      StartWith(With(Outdated(Dravus()), &DravusModel::boot_identity, "++"), kDravusNet);
  device.Set(&State::boot_loader_accepts,
             [](Bytes request) { return request[2] != 'r' || request[3] != 0; });
  EXPECT_EQ(TryOpen(kDravusNet), ErrFirmwareUpdate);
  EXPECT_EQ(Shared().OfDevice(7).DeviceBusy, 0);
  EXPECT_THAT(device.Get(&State::erases), IsEmpty()) << "its configuration could not be saved";
}

TEST_F(UsbFirmware, TheWaitForAReplugEndsAtServiceStop) {
  limits.replug = kForever;
  PutFirmware(kPellaroImage, ImageText({Piece(0x2000, 'O')}, true));
  RefuseRequests(StartWith(Outdated(Pellaro()), kPellaroNet), 'p');
  auto opened = std::async(std::launch::async, TryOpen, kPellaroNet);
  EXPECT_TRUE(AwaitsReplug());
  objects[30]->ShutdownDevice();
  EXPECT_EQ(opened.get(), ErrFirmwareUpdate);
}

TEST_F(UsbFirmware, FlashingOnRequestRestartsARunningDeviceWithItsBitRate) {
  SimulatedDravus& device = StartWith(Dravus(), kDravusNet);
  EXPECT_EQ(canFlashDevice(7, "missing.s19"), ErrFileOpen);
  PutFile("image.s19", ImageText({application}, false));
  EXPECT_EQ(canFlashDevice(7, "image.s19"), CanOk) << "before it was ever opened";

  const Handle handle(kDravusNet, {.baud = CanBaud125k});
  PutFile("image.s19", ImageText({Piece(kArea2, 'I', 512)}, false));
  EXPECT_EQ(canFlashDevice(7, "image.s19"), CanOk);
  EXPECT_TRUE(Holds(device, {Piece(kArea2, 'I', 512)}));
  EXPECT_EQ(device.Get(&State::bit_rates)[0], 125'000);
  ExpectTraffic(handle, device, 0);
}

TEST_F(UsbFirmware, FlashingOnRequestMarksWhatTheDeviceHeldAsLost) {
  SimulatedDravus& device = StartWith(Dravus(), kDravusNet);
  const Handle handle(kDravusNet), other(kDravusNet + 1);
  device.Set(&State::bus_blocked, true);
  handle.Write(NumberedFrames(3));
  ASSERT_TRUE(Eventually([&] { return WaitingFrames(device) == 3; }));
  PutFile("image.s19", ImageText({Piece(kArea2, 'I', 512)}, false));
  EXPECT_EQ(canFlashDevice(7, "image.s19"), CanOk);
  device.Set(&State::bus_blocked, false);

  EXPECT_EQ(StatusOf(handle) & CanStatusDeviceLost, CanStatusDeviceLost);
  EXPECT_EQ(StatusOf(other), 0) << "it had nothing in the device";
  EXPECT_EQ(canFlush(handle, -1), ErrAccessFailed);
  EXPECT_EQ(canFlush(handle, -1), CanOk);
  EXPECT_EQ(canFlush(other, -1), CanOk);
  EXPECT_THAT(device.Get(&State::sent)[0], IsEmpty());
  ExpectTraffic(handle, device, 0);
}

}  // namespace
}  // namespace norvalib::test
