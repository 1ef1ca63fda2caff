#include "core/level_analysis.hpp"
#include "devices/usb/usb_test.hpp"

namespace norvalib::test {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

void GrantEeprom(const Handle& handle, std::uint32_t level) {
  ServiceTest::Shared().OfSlot(handle - HandleBase).EepromAccessLevel = level;
}

/// An open first-generation device that has had its commands taken.
class UsbOperations : public UsbTest {
 protected:
  UsbOperations() { TakeCommands(device); }
  void TearDown() override {
    handle.Close();
    UsbTest::TearDown();
  }

  SimulatedDravus& device = StartWith(Dravus(), kDravusNet);
  Handle handle{kDravusNet};
};

TEST_F(UsbOperations, TurnsInstructionsIntoCommandsAndRepliesIntoAnswers) {
  const InstructionBlock frame = {0, 0x11223344, 1, 9, 1, 2, 3, 4, 5, 6, 7, 0x108, 1, 3, 0xABCD, 9};
  const auto framed = [&](std::uint32_t code, std::uint32_t length = 9) {
    InstructionBlock block = frame;
    block[0] = code;
    block[3] = length;
    return block;
  };
  const ByteList data = {0, 0xFF, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  const auto copied = [&](std::uint32_t code) {
    InstructionBlock block;
    std::ranges::copy(data, block.begin());
    block[0] = code;
    return block;
  };
  struct Case {
    InstructionBlock given;
    ByteList command;
    std::optional<InstructionBlock> answer;  ///< Empty: unchanged, and the reply is tested.
  };
  const Case cases[] = {
      {{17, 0, 0, 1}, {17, 0, 0, 1}},
      {{80, 0x10A, 4}, {80, 10, 4}},
      {{81, 10, 4}, {81, 10, 4}, copied(81)},
      {{82, 0, 5, 8, 1}, {82, 0, 5, 8, 1}},
      {{83, 0, 5, 8}, {83, 0, 5, 8}, copied(83)},
      {framed(96), {96, 7, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 5, 6, 7, 8, 0, 8}, framed(96, 8)},
      {framed(97), {97, 4, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 5, 6, 7, 8}},
      {framed(98), {98, 0x97, 0x11, 0x22, 0x33, 0x44, 1, 2, 3, 4, 5, 6, 7, 8, 0xAB, 0xCD}},
      {framed(99), {99, 4, 0x11, 0x22, 0x33, 0x44}},
      {{101, 0, 1}, {101, 0, 1}},
      {{128}, {128}, copied(128)},
      {{37}, {176}, {{37, 0, 0, 'V', 4, 5, '.', 7, 8, 9, 10, '.', 12, 13}}},
      {{177, 0, 96, 8, 7}, {177, 4, 96, 8, 7}},
      {{178, 0, 103, 1}, {178, 4, 103, 1}, copied(178)},
      {{209, 0, 56, 8, 7}, {177, 5, 56, 8, 7}},
      {{210, 0, 63, 1}, {178, 5, 63, 1}, copied(178)},
      {{180, 1}, {180, 1}, {{180, 0x0203, 0x0405, 0x0C0D, 0x0E0F}}},
      {{181, 1}, {181, 1}, copied(181)},
      {{182, 1}, {182, 1}, copied(182)},
      {{183, 0xAA}, {183, 0xAA}, copied(183)},
      {{184, 3}, {184, 3}, copied(184)},
      {{253, 0, 0, 2}, {253, 0, 0, 2}, {{253, 0, 0, 2}}},
      {{254, 1}, {254, 1}, copied(254)},
  };
  for (const Case& row : cases) {
    SCOPED_TRACE(row.given[0]);
    ByteList reply = data;
    reply[0] = row.command[0];
    device.Set(&State::scripted_replies, {{reply[0], reply}});
    InstructionBlock block = row.given;
    EXPECT_EQ(canInstruction(handle, &block), CanOk);
    EXPECT_EQ(block, row.answer.value_or(row.given));
    EXPECT_THAT(TakeCommands(device), ElementsAre(Padded(row.command)));
    if (row.answer) continue;

    device.Set(&State::scripted_replies, {{reply[0], {reply[0], 0}}});
    EXPECT_EQ(canInstruction(handle, &block), ErrGeneral);
    TakeCommands(device);
  }
}

TEST_F(UsbOperations, SendsNothingForInstructionsThatItAnswersOrRefuses) {
  const InstructionBlock refused[] = {{15},
                                      {18},
                                      {255},
                                      {82, 0, 0, 9},
                                      {83, 0, 0, 0x100},
                                      {177, 0, 97, 8},
                                      {178, 0, 104},
                                      {178, 0, 0, 9},
                                      {178, 0, ~0u - 3, 8},
                                      {209, 0, 57, 8},
                                      {210, 0, 64},
                                      {145, 1},
                                      {102, 25},
                                      {102, 0, 0, 0, 2},
                                      {103, 25}};
  for (InstructionBlock block : refused) {
    EXPECT_EQ(canInstruction(handle, &block), ErrGeneral) << block[0];
  }

  handle.Write(NumberedFrames(3));
  ASSERT_EQ(canFlush(handle, -1), CanOk);
  device.Inject(0, {{Numbered(0), Remote(Standard(1))}});
  handle.Read(2);
  device.Emit(SimulatedDravus::kInput16, Padded({0xA0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4}));
  ASSERT_TRUE(Eventually([] { return Shared().OfDevice(7).FrameCounters[15] == 0x0304; }));
  InstructionBlock counters = {129};
  ASSERT_EQ(canInstruction(handle, &counters), CanOk);
  EXPECT_THAT(std::span(counters).first(10), ElementsAre(3, 3, 5, 0, 0, 0x0102, 0x0304, 0, 1, 0));

  const std::pair<InstructionBlock, InstructionBlock> answered[] = {
      {{102, 24, 9, 1, 0, 1}, {102, 24, 9, 1, 0, 1}},
      {{103, 24}, {103, 0}},
      {{145, 0, 9}, {145, 0, 0}}};
  for (auto [block, answer] : answered) {
    EXPECT_EQ(canInstruction(handle, &block), CanOk);
    EXPECT_EQ(block, answer);
  }
  // The measurement replaces the record each second.
  EXPECT_TRUE(Eventually([&] {
    Shared().OfNet(kDravusNet + 1).NetBusloadRecord.Store({0, 1, 2, 3, 4, {}, 77});
    InstructionBlock load = {193};
    return canInstruction(handle, &load) == CanOk && load[4] == 1 && load[7] == 4 && load[15] == 77;
  }));
  EXPECT_THAT(TakeCommands(device), IsEmpty());
}

TEST_F(UsbOperations, FillsInTheChannelOfFlowControlCommands) {
  for (InstructionBlock block :
       {InstructionBlock{183, 4, 9, 0x03}, {183, 5, 9, 9}, {183, 6, 9, 9}}) {
    EXPECT_EQ(objects[7]->ExecuteInstructionEx(1, block), CanOk);
  }
  InstructionBlock other = {181};
  EXPECT_EQ(objects[7]->ExecuteInstructionEx(1, other), ErrGeneral);
  EXPECT_THAT(TakeCommands(device), ElementsAre(Padded({183, 4, 9, 0x07}), Padded({183, 5, 9, 1}),
                                                Padded({183, 6, 1, 9})));
}

TEST_F(UsbOperations, SetsBitRatesAndSmallThings) {
  EXPECT_EQ(canSetBaudrate(handle, CanBaud800k), ErrAccessFailed);
  EXPECT_EQ(canSetBaudrate(handle, static_cast<std::int32_t>(0xC064C93E)), CanOk);
  EXPECT_EQ(canSetTxTimeout(handle, 0x1234), CanOk);
  EXPECT_EQ(canBlinkLED(handle, 1, 2, 3), CanOk);
  EXPECT_THAT(TakeCommands(device),
              ElementsAre(ByteList{16, 0, 1, 0, 0, 0xC9, 0x3E, 1, 0, 0, 0, 0, 255, 255, 255, 255},
                          ByteList{17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255},
                          Padded({128}), Padded({179, 0, 0, 0, 0, 0x01, 0x86, 0xA0}),
                          Padded({101, 0, 0x12, 0x34, 0x12, 0x34}), Padded({183, 10, 1, 2, 3})));
  EXPECT_DOUBLE_EQ(objects[7]->GetUserBitTime(0), 4e-6);
}

TEST_F(UsbOperations, GoesOnTransmittingAfterAStartThatGotNoReply) {
  device.Set(&State::scripted_replies, {{128, {}}});
  EXPECT_EQ(objects[7]->SetBaudrate(0, CanBaud250k), ErrAccessFailed);
  ExpectTraffic(handle, device, 0);
}

TEST_F(UsbOperations, GivesUpOnAQueueThatStaysFull) {
  device.Set(&State::takes_commands, false);
  InstructionBlock unawaited = {16, 0, 0, 0, 0, 0xC4, 0x3E};
  int queued = 0;
  while (queued < 40 && objects[7]->ExecuteInstruction(unawaited) == CanOk) ++queued;
  EXPECT_THAT(queued, ::testing::AnyOf(31, 32)) << "the writer may hold one";
  std::array<std::uint8_t, 1> byte{};
  EXPECT_EQ(objects[7]->WriteEEPROM(1, 0, byte), ErrGeneral);
  // The service must also end while the device takes nothing.
  objects[7]->ShutdownDevice();
}

TEST_F(UsbOperations, KeepsToTheEepromOfEachLevel) {
  const ByteList data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  for (const auto& [level, size] : {std::pair(1u, 2048u), {2, 256}, {3, 104}}) {
    GrantEeprom(handle, level);
    ByteList read(data.size());
    for (const std::uint32_t address : {size - 10, 0xFFFFFFFA}) {
      EXPECT_EQ(canWriteEeprom(handle, address, 11, data.data()), ErrGeneral);
      EXPECT_EQ(canReadEeprom(handle, address, 11, read.data()), ErrGeneral);
    }
    EXPECT_THAT(TakeCommands(device), IsEmpty());
    EXPECT_EQ(canWriteEeprom(handle, size - 11, 11, data.data()), CanOk);
    EXPECT_EQ(canReadEeprom(handle, size - 11, 11, read.data()), CanOk);
    EXPECT_EQ(read, data);
    EXPECT_EQ(device.Get(&State::eeprom)[size - 1], 11);
    TakeCommands(device);
  }
  device.Set(&State::scripted_replies, {{82, {82, 0}}});
  EXPECT_EQ(canWriteEeprom(handle, 0, 1, data.data()), ErrGeneral);
}

TEST_F(UsbOperations, CopiesAMissingSerialNumberFromTheSecondStoreAndRemembersIt) {
  for (int call = 0; call < 2; ++call) {
    std::uint32_t high = 0, low = 0;
    ASSERT_EQ(canGetHWSerialNumber(handle, &high, &low), CanOk);
    EXPECT_EQ(high, 0x1234);
    EXPECT_EQ(low, 0x56780000);
  }
  EXPECT_THAT(TakeCommands(device), ElementsAre(Padded({83, 7, 0xD0, 4}), Padded({81, 10, 4}),
                                                Padded({82, 7, 0xD0, 4, 0x12, 0x34, 0x56, 0x78})));
}

TEST_F(UsbOperations, MeasuresBusLevels) {
  device.Set(&State::scripted_replies,
             {{180, {180, 0xFF, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}}});
  const Handle second(kDravusNet + 1);
  TakeCommands(device);
  double first_line = 0, second_line = 0;
  EXPECT_EQ(canGetCanLevel(handle, 0, 0x123, &first_line, &second_line), CanOk);
  EXPECT_EQ(canGetCanLevel(second, 1, 0x123, &first_line, &second_line), CanOk);
  EXPECT_THAT(TakeCommands(device), ElementsAre(Padded({180, 3, 1, 0x23}), Padded({180, 5})));
  EXPECT_DOUBLE_EQ(first_line, 256 * 0.00978);
  EXPECT_EQ(second_line, -1.0);
}

// The device has taken the timing of the change that failed, and runs at it.
TEST_F(UsbOperations, SetsTheOldBitRateAgainAfterAChangeWhoseStartGotNoReply) {
  device.Set(&State::scripted_replies, {{128, {}}});
  EXPECT_EQ(canSetBaudrate(handle, CanBaud250k), ErrAccessFailed);
  EXPECT_EQ(device.Get(&State::bit_rates)[0], 250'000u);
  device.Set(&State::scripted_replies, {});
  EXPECT_EQ(canSetBaudrate(handle, CanBaud500k), CanOk);
  EXPECT_EQ(device.Get(&State::bit_rates)[0], 500'000u);
  ExpectTraffic(handle, device, 0);
}

/// A bit rate that the device class refuses before anything reaches the device, asked for on a net
/// of the specimen that runs at 500 kbit/s.
struct Refusal {
  Specimen specimen;
  Net net;
  std::size_t port;
  std::int32_t baud;
  std::vector<ByteList> close;  ///< What the net's last close sends.
};
void PrintTo(const Refusal& row, std::ostream* out) { *out << row.specimen.name; }

class UsbRefusal : public UsbTest, public ::testing::WithParamInterface<Refusal> {};
INSTANTIATE_TEST_SUITE_P(
    Usb, UsbRefusal,
    ::testing::Values(Refusal{{"FirstGenerationAt800k", Dravus(), kDravusNet},
                              kDravusNet,
                              0,
                              CanBaud800k,
                              {Padded({253, 0, 0, 0xFF})}},
                      Refusal{{"SecondGenerationAtIndex9", Pellaro(), kPellaroNet},
                              kPellaroNet,
                              0,
                              9,
                              {Padded({253, 0, 0, 0xFF})}},
                      Refusal{{"FourPortAt800k", FourPort(), kFourPortNet},
                              kFourPortNet + 3,
                              3,
                              CanBaud800k,
                              {Padded({253, 0, 0, 3}), Padded({253, 0, 0, 0xFF})}}),
    ::testing::PrintToStringParamName());

// The line runs on at the old rate, and so does the net: its writes, its guests and its last close.
TEST_P(UsbRefusal, LeavesTheRunningNetAsItWas) {
  const Refusal& row = GetParam();
  SimulatedDravus& device = StartWith(row.specimen.model, row.specimen.net);
  Handle owner(row.net);
  TakeCommands(device);
  EXPECT_EQ(canSetBaudrate(owner, row.baud), ErrAccessFailed);
  CanStatusBlock status{};
  ASSERT_EQ(canStatus(owner, &status), CanOk);
  ASSERT_EQ(status.baud, CanBaud500k);
  ExpectTraffic(owner, device, row.port);
  Handle guest(row.net);
  EXPECT_THAT(TakeCommands(device), IsEmpty());
  EXPECT_EQ(device.Get(&State::bit_rates)[row.port], 500'000u);

  guest.Close();
  owner.Close();
  EXPECT_EQ(TakeCommands(device), row.close);
}

using UsbProducts = UsbTest;

// The port of a change that failed may still hold a controller, which no other port may take.
TEST_F(UsbProducts, AFourPortChannelWhoseStartGotNoReplyKeepsItsControllerUntilItsClose) {
  SimulatedDravus& device = StartWith(FourPort(), kFourPortNet);
  const Handle first(kFourPortNet + 3);
  Handle failed(kFourPortNet + 2, {.baud = std::nullopt});
  const Handle third(kFourPortNet + 1, {.baud = std::nullopt});
  device.Set(&State::scripted_replies, {{128, {}}});
  EXPECT_EQ(canSetBaudrate(failed, CanBaud250k), ErrAccessFailed);
  device.Set(&State::scripted_replies, {});
  TakeCommands(device);
  EXPECT_EQ(canSetBaudrate(third, CanBaud250k), ErrNoFreePort);
  EXPECT_THAT(TakeCommands(device), IsEmpty());

  failed.Close();
  ASSERT_EQ(canSetBaudrate(third, CanBaud250k), CanOk);
  EXPECT_THAT(device.Get(&State::bit_rates), ElementsAre(0, 0, 250'000, 500'000));
  ExpectTraffic(first, device, 3);
  ExpectTraffic(third, device, 2);
}

// Ports 3 and 2 are nets 3 and 1, port 1 is net 2. Refused its value, and then a controller,
// port 1 never took one from the others.
TEST_F(UsbProducts, AFourPortPortThatWasRefusedHoldsNoController) {
  SimulatedDravus& device = StartWith(FourPort(), kFourPortNet);
  std::optional<Handle> port3(std::in_place, kFourPortNet + 3);
  Handle port1(kFourPortNet + 2, {.baud = std::nullopt});
  EXPECT_EQ(canSetBaudrate(port1, CanBaud800k), ErrAccessFailed);
  const Handle port2(kFourPortNet + 1, {.baud = CanBaud250k});
  TakeCommands(device);
  EXPECT_EQ(canSetBaudrate(port1, CanBaud250k), ErrNoFreePort);
  port1.Close();
  EXPECT_THAT(TakeCommands(device), IsEmpty()) << "nor a stop, for it never ran";

  port3.emplace(kFourPortNet + 3);
  EXPECT_THAT(device.Get(&State::bit_rates), ElementsAre(0, 0, 250'000, 500'000));
  ExpectTraffic(*port3, device, 3);
  ExpectTraffic(port2, device, 2);
}

// A restarted device holds only what is set on it again: not the controller of a port whose change
// failed after it had reached the device, nor one for a port that was refused.
TEST_F(UsbProducts, AFourPortDeviceBringsBackItsRunningPortsBesideOnesWithoutARate) {
  SimulatedDravus& device = StartWith(FourPort(), kFourPortNet);
  const Handle port3(kFourPortNet + 3);
  const Handle port1(kFourPortNet + 2, {.baud = std::nullopt});
  const auto lose_and_replug = [&] {
    bus.SetPlugged(device, false);
    EXPECT_TRUE(port3.AwaitStatus(CanStatusDeviceLost | CanStatusNotReady));
    bus.SetPlugged(device, true);
    ASSERT_TRUE(BecomesReady(kFourPortNet));
  };
  device.Set(&State::answered, {{128, {false}}});
  EXPECT_EQ(canSetBaudrate(port1, CanBaud250k), ErrAccessFailed);
  lose_and_replug();
  const Handle port2(kFourPortNet + 1, {.baud = CanBaud250k});
  EXPECT_EQ(canSetBaudrate(port1, CanBaud250k), ErrNoFreePort);
  lose_and_replug();

  ASSERT_THAT(device.Get(&State::bit_rates), ElementsAre(0, 0, 250'000, 500'000));
  for (const auto& [handle, baud] : {std::pair(&port3, CanBaud500k), {&port2, CanBaud250k}}) {
    CanStatusBlock status{};
    ASSERT_EQ(canStatus(*handle, &status), CanOk);
    EXPECT_EQ(status.baud, baud);
  }
  ExpectTraffic(port3, device, 3);
  ExpectTraffic(port2, device, 2);
}

// The device's timer goes on, and so do the extended times of the ports that run.
TEST_F(UsbProducts, AFourPortPortRefusedForWantOfAControllerLeavesTheTimesAlone) {
  SimulatedDravus& device = StartWith(FourPort(), kFourPortNet);
  const std::uint64_t host_start = GetHostTime();
  const Handle port3(kFourPortNet + 3);
  const Handle port2(kFourPortNet + 1, {.baud = CanBaud250k});
  const std::uint64_t set_up = GetHostTime() - host_start;
  const Handle port1(kFourPortNet + 2, {.baud = std::nullopt});
  InstructionBlock extend = {144, 1};
  ASSERT_EQ(canInstruction(port3, &extend), CanOk);
  // Port 2's change went on from port 3's, by the host's clock.
  const auto [start, first] = ReceiveAt(port3, device, 3, 0xFF00);
  const std::uint32_t offset = start - first * 10;
  EXPECT_LE(offset, set_up);
  ReceiveAt(port3, device, 3, 5);
  EXPECT_EQ(canSetBaudrate(port1, CanBaud250k), ErrNoFreePort);
  const auto [time, stamp] = ReceiveAt(port3, device, 3, 20);
  EXPECT_EQ(time, offset + 655'350 + stamp * 10);
}

TEST_F(UsbProducts, SortLevelSamplesByTheScaleOfTheirGeneration) {
  SimulatedDravus &old_one = bus.Add(Dravus()), &new_one = bus.Add(Pellaro());
  StartUsb({kDravusNet, kPellaroNet});
  for (const auto& [device, net, bin] :
       {std::tuple(&old_one, kDravusNet, 25), {&new_one, kPellaroNet, 6}}) {
    const Handle handle(net);
    LevelHistResult result;
    ASSERT_EQ(canGetCanLevelHist(handle, 1, &result), CanOk);
    device->Emit(SimulatedDravus::kInput16, Padded({0xB7, 0xFF, 9, 1, 0, 0xFF, 0xFF, 0, 0, 1, 0}));
    ASSERT_EQ(canBlinkLED(handle, 0, 0, 0), CanOk) << "its reply follows the sample";
    const LevelHistogram &first = Shared().InfoOfNet(net).Levels,
                         &second = Shared().InfoOfNet(net + 1).Levels;
    EXPECT_EQ(first.samples, 1);
    EXPECT_EQ(first.first[bin] + second.first[0] + second.second[bin], 3);
    EXPECT_THAT(LevelSnapshot::Of(first).second, ::testing::Each(0));
  }
}

TEST_F(UsbProducts, EachGetsItsOwnStartCommands) {
  const auto start_up = [](std::uint8_t channel) {
    return Padded({183, 12, 0, channel, 0, 0, 255, 255});
  };
  const std::vector<ByteList> always = {Padded({176}), Padded({128})};
  const ByteList echoes = Padded({183, 1, 1, 1}), flags = Padded({183, 2, 3});
  const std::tuple<SimulatedDravus&, Net, std::vector<ByteList>> cases[] = {
      {bus.Add(OldDravus()), kDravusNet, {}},
      {bus.Add(Morvi()), kMorviNet, {echoes, flags}},
      {bus.Add(Viremo()), kViremoNet, {echoes, flags, Padded({183, 11}), start_up(0)}},
      {bus.Add(Pellaro()), kPellaroNet, {echoes, flags, start_up(0), start_up(1)}}};
  StartUsb({kDravusNet, kMorviNet, kViremoNet, kPellaroNet});
  for (auto [device, net, expected] : cases) {
    const Handle handle(net, {.baud = std::nullopt});
    expected.insert(expected.begin(), always.begin(), always.end());
    EXPECT_EQ(TakeCommands(device), expected) << net;
  }
  EXPECT_EQ(Shared().OfDevice(30).DeviceFirmwareInfo, 0x3031304F);
}

TEST_F(UsbProducts, TheSecondGenerationHasItsOwnBitRatesAndEepromRule) {
  SimulatedDravus& device = StartWith(With(Pellaro(), &DravusModel::release, 0x1100), kPellaroNet);
  const Handle handle(kPellaroNet, {.baud = std::nullopt});
  EXPECT_EQ(TryOpen(kPellaroNet + 1), ErrNetNotAvailable) << "this variant has one channel";
  const std::uint32_t rates[] = {1'000'000, 800'000, 500'000, 250'000, 125'000,
                                 100'000,   50'000,  20'000,  10'000};
  for (std::int32_t index = 0; index < 9; ++index) {
    EXPECT_EQ(canSetBaudrate(handle, index), CanOk);
    EXPECT_EQ(device.Get(&State::bit_rates)[0], rates[index]);
  }
  TakeCommands(device);
  EXPECT_EQ(canSetBaudrate(handle, 9), ErrAccessFailed);
  EXPECT_EQ(canSetBaudrate(handle, static_cast<std::int32_t>(0x9039C007)), CanOk);
  EXPECT_EQ(TakeCommands(device).at(0), Padded({16, 0, 2, 0, 0, 0x39, 0, 0x07, 0xC0}));
  EXPECT_DOUBLE_EQ(objects[30]->GetUserBitTime(0), 2e-6);

  std::uint8_t byte = 0;
  for (const auto& [level, result] : {std::pair<int, Result>(1, CanOk), {2, ErrGeneral}}) {
    GrantEeprom(handle, level);
    EXPECT_EQ(canReadEeprom(handle, 0, 1, &byte), result);
  }
}

}  // namespace
}  // namespace norvalib::test
