/*
 * Sends frames between the nets of a scripted device and checks where they come out: first through
 * bridges, which forward by a table of codes and masks, then through couplings, which tie a real
 * net to a virtual one. A test starts the device, opens handles, injects bus traffic with Receive
 * and compares what the handles read and what AwaitSent reports. AwaitSent returns what a net has
 * sent since the start, so the expected counts grow from step to step within a test.
 */
#include "core/scripted_test.hpp"

namespace norvalib::test {
namespace {

using Bridges = ScriptedTest;

TEST_F(Bridges, TheFirstEntryThatAcceptsAFrameDecidesWhereItGoes) {
  Start();
  const Handle source(kNet), second(kNet + 1), third(kNet + 2);
  constexpr std::uint32_t kClass = CanBridgeExtended | CanBridgeEcho;
  // Only the bits set in the mask are compared: under 0x700 both 0x100 and 0x1FF give 0x100, while
  // 0x200 does not. The class bits are in the mask but clear in the code, so extended and echo
  // frames miss this entry and fall to the next, whose zero mask accepts them. The error frame
  // reaches neither target.
  ASSERT_EQ(canSetBridgeFilter(source, second, 0x1FF, kClass | 0x700, 0), CanOk);
  ASSERT_EQ(canSetBridgeFilter(source, third, 0, 0, 0), CanOk);
  Receive({Standard(0x100), Standard(0x200), Extended(0x100),
           WithType(Standard(0x101), CanTypeError), Echo(Standard(0x102)), Standard(0x1FF, {1})});
  EXPECT_THAT(AwaitSent(2, kNet + 1), ElementsAre(Standard(0x100), Standard(0x1FF, {1})));
  EXPECT_THAT(AwaitSent(3, kNet + 2),
              ElementsAre(Standard(0x200), Extended(0x100), Standard(0x102)));
  // Bridging takes nothing away from the source's own handle; of the six frames only the error
  // frame and the echo are missing.
  EXPECT_EQ(source.Drain().size(), 4u);

  // An entry is found by target, code and mask. The last argument may differ from the one it was
  // set with, here 99 against 0.
  ASSERT_EQ(canClearBridgeFilter(source, kNet + 1, 0x1FF, kClass | 0x700, 99), CanOk);
  Receive({Standard(0x100)});
  EXPECT_EQ(AwaitSent(4, kNet + 2).back(), Standard(0x100));
}

TEST_F(Bridges, HoldSixteenEntriesBetweenRunningNetsOfOneDevice) {
  Start();
  const Handle source(kNet), target(kNet + 1), idle(kNet + 2, {.baud = std::nullopt}), far(27);
  EXPECT_EQ(canSetBridgeFilter(source, 0, 0, 0, 0), ErrInvalidHandle);
  EXPECT_EQ(canSetBridgeFilter(source, source, 0, 0, 0), ErrInvalidParameter);
  EXPECT_EQ(canSetBridgeFilter(source, far, 0, 0, 0), ErrInvalidParameter);
  EXPECT_EQ(canSetBridgeFilter(source, idle, 0, 0, 0), ErrNetNotInitialised);
  // The codes 0 to 15 differ under mask 0xFF and fill the table, so the seventeenth entry is
  // refused.
  for (int id = 0; id < 16; ++id) ASSERT_EQ(canSetBridgeFilter(source, target, id, 0xFF, 7), CanOk);
  EXPECT_EQ(canSetBridgeFilter(source, target, 16, 0xFF, 7), ErrBridgeTableFull);
  EXPECT_EQ(canClearBridgeFilter(source, kNet + 1, 0, 0xF, 7), ErrGeneral);
  EXPECT_EQ(canClearBridgeFilter(source, kNet + 1, 0, 0xFF, 7), CanOk);

  std::array<BridgeEntry, 16> entries{};
  std::uint32_t count = 14;
  EXPECT_EQ(canGetBridgeFilters(source, &count, entries.data()), ErrBufferTooSmall);
  count = 16;
  EXPECT_EQ(canGetBridgeFilters(source, &count, entries.data()), CanOk);
  EXPECT_EQ(count, 15u);
  // With code 0 cleared, the entry set last, code 15, is listed first. A clear therefore does not
  // keep the order in which entries were set.
  EXPECT_THAT(entries[0], ::testing::FieldsAre(kNet + 1, 15, 0xFF, 7));
}

TEST_F(Bridges, GoBeforeWrittenFramesReportTheirOverflowAndOutliveTheirHandles) {
  Start();
  Device().transmits = false;
  Handle source(kNet), target(kNet + 1);
  ASSERT_EQ(canSetBridgeFilter(source, target, 0, 0, 0), CanOk);
  // The written frame has number 512 and is queued first, yet must leave after the bridged frames
  // 0 to 511. These just fill the bridge's queue; the Standard(1) after them is dropped and
  // reported as an overflow, so 513 frames remain to be sent.
  target.Write(Numbered(512));
  Receive(NumberedFrames(512));
  EXPECT_EQ(StatusOf(target).handle_status, 0);
  Receive({Standard(1)});
  EXPECT_EQ(StatusOf(target).handle_status, CanStatusBridgeOverflow);
  Device().transmits = true;
  AwaitSent(513, kNet + 1);

  // The bridge belongs to the net, not to the handle that set it: frame 513 still crosses with
  // both handles closed.
  source.Close();
  target.Close();
  Receive({Numbered(513)});
  EXPECT_TRUE(SameFrames(AwaitSent(514, kNet + 1), NumberedFrames(514)));
}

TEST_F(Bridges, AreLeftToADeviceThatHasItsOwn) {
  Start();
  Device().HwFilterFlag = true;
  Device().transmits = false;
  const Handle source(kNet + 1), target(kNet);
  Device().TakeCalls();
  EXPECT_EQ(canSetBridgeFilter(source, target, 0, 0, 0), CanOk);
  Receive({Standard(1)}, kNet + 1);
  EXPECT_FALSE(Device().HasTransmitMessages(0));
  Device().Answer("ApplyBridgeFilter", ErrAccessFailed);
  EXPECT_EQ(canClearBridgeFilter(source, kNet, 0, 0, 0), ErrAccessFailed);
  // The source is the device's net 1. The failing clear still reaches the device, and its error
  // goes back to the caller.
  EXPECT_THAT(Device().TakeCalls(), ElementsAre("ApplyBridgeFilter 1 1", "ApplyBridgeFilter 1 0"));
}

using Couplings = ScriptedTest;

TEST_F(Couplings, EachModeDecidesWhoHearsWhom) {
  Start();
  const CanMessage of_bus = Standard(1), of_real = Standard(2), of_virtual = Standard(3);
  // Each row lists what the two ends read, in any order, and what goes onto the bus. Under
  // CanCouplingReplace the real end is cut off from the bus: of_bus reaches nobody and nothing is
  // sent. Under CanCouplingJoin the virtual end's write goes onto the bus too, and the real end
  // reads it both plain and as an echo.
  const struct {
    int mode;
    FrameList at_real, at_virtual, on_bus;
  } cases[] = {
      {CanCouplingReplace, {Echo(of_real), of_virtual}, {of_real, Echo(of_virtual)}, {}},
      {CanCouplingBeside,
       {of_bus, Echo(of_real), of_virtual},
       {of_real, Echo(of_virtual)},
       {of_real}},
      {CanCouplingJoin,
       {of_bus, Echo(of_real), of_virtual, Echo(of_virtual)},
       {of_bus, of_real, Echo(of_virtual)},
       {of_real, of_virtual}},
      {CanCouplingOff, {of_bus, Echo(of_real)}, {Echo(of_virtual)}, {of_real}},
  };
  // Gathers the bus frames of the rounds so far, because AwaitSent does not start afresh: 0, 1, 3
  // and then 4 frames.
  FrameList all_on_bus;
  for (const auto& [mode, at_real, at_virtual, on_bus] : cases) {
    SCOPED_TRACE(mode);
    ASSERT_EQ(canSetVirtual(kNet, 27, mode), CanOk);
    const Handle real(kNet, {.mode = CanModeEcho}), virtual_end(27, {.mode = CanModeEcho});
    Receive({of_bus});
    real.Write(of_real);
    virtual_end.Write(of_virtual);
    EXPECT_THAT(real.Read(at_real.size()), ::testing::UnorderedElementsAreArray(at_real));
    EXPECT_THAT(virtual_end.Read(at_virtual.size()),
                ::testing::UnorderedElementsAreArray(at_virtual));
    all_on_bus.insert(all_on_bus.end(), on_bus.begin(), on_bus.end());
    EXPECT_EQ(AwaitSent(all_on_bus.size()), all_on_bus);
    EXPECT_THAT(real.Drain(), IsEmpty());
    EXPECT_THAT(virtual_end.Drain(), IsEmpty());
  }
}

TEST_F(Couplings, TheVirtualNetGetsAllOfALongWriteAndNothingFromBeforeItRan) {
  Start();
  const Handle real(kNet);
  for (const int mode : {CanCouplingReplace, CanCouplingBeside, CanCouplingJoin}) {
    ASSERT_EQ(canSetVirtual(kNet, 27, mode), CanOk);
    // No handle is open on net 27 yet. If this frame were kept for it, it would come first in the
    // read below and shift the 3000 numbered ones.
    real.Write(Standard(1));
    const Handle virtual_end(27);
    real.Write(NumberedFrames(3000));
    EXPECT_TRUE(SameFrames(virtual_end.Read(3000), NumberedFrames(3000))) << "mode " << mode;
  }
}

TEST_F(Couplings, AJoinedVirtualNetWaitsForTheRealBusAndTellsWhatDidNotFit) {
  Start();
  ASSERT_EQ(canSetVirtual(kNet, 27, CanCouplingJoin), CanOk);
  const Handle real(kNet), virtual_end(27);
  ASSERT_EQ(canSetTimeout(virtual_end, CanTimeoutTx, 100), CanOk);
  Device().transmits = false;
  FrameList frames = NumberedFrames(600);
  // With the bus stopped, 511 frames find room, and the count tells the caller where to resume:
  // frames[511] is the first one not taken.
  EXPECT_EQ(Transfer(canWrite, virtual_end, frames), Outcome(ErrTxTimeout, 511));
  EXPECT_EQ(Transfer(canWrite, virtual_end, FrameList{frames[511]}), Outcome(ErrTxTimeout, 0));

  ASSERT_EQ(canSetTimeout(virtual_end, CanTimeoutTx, 0), CanOk);
  // Runs in the background because this thread has to let the device transmit again before the
  // remaining 600 - 511 = 89 frames can all go out.
  auto rest = InBackground([&] {
    return Transfer(canWrite, virtual_end, FrameList(frames.begin() + 511, frames.end()));
  });
  Device().transmits = true;
  EXPECT_EQ(rest.get(), Outcome(CanOk, 89));
  EXPECT_TRUE(SameFrames(AwaitSent(600), frames));
  EXPECT_TRUE(SameFrames(real.Read(600), frames)) << "each frame once, as the bus had it";
  EXPECT_THAT(real.Drain(), IsEmpty());
}

// A remote frame with an odd rtr byte, and an extended frame with a stray type bit.
TEST_F(Couplings, EachCopyIsTidiedAsTheNetThatItWasWrittenOnTidiesIt) {
  constexpr Net kDravusVh = 96, kViremo = 105, kKLine = 119;
  Start({kNet, kDravusVh, kViremo, kKLine});
  CanMessage remote = Remote(Standard(0x10, {1, 2, 3, 4, 5}));
  remote.rtr = 2;
  const CanMessage extended = WithType(Extended(0x1234, {1, 2}), CanTypeExtended | 0x02);
  using Tidied = std::array<std::uint8_t, 3>;  // Remote length and rtr, extended type.
  // kKept corrects rtr to 1 and the type to 1 but leaves the length of 5; kPlain also sets the
  // remote length to 0; kUnchanged is the frames as written, with rtr 2 and type 1 | 2 = 3.
  constexpr Tidied kKept{5, 1, 1}, kPlain{0, 1, 1}, kUnchanged{5, 2, 3};
  const struct {
    Net net;
    Tidied on_own_bus, at_virtual, from_virtual;
  } cases[] = {{kDravusVh, kKept, kKept, kPlain},
               {kViremo, kKept, kPlain, kPlain},
               {kKLine, kUnchanged, kPlain, kPlain},
               {kNet, kPlain, kPlain, kPlain}};
  const auto tidied = [](const FrameList& frames) -> Tidied {
    // A wrong number of frames gives all zeros, which equals none of the expected values, as they
    // all have a nonzero rtr.
    if (frames.size() != 2) return {};
    return {frames[0].length, frames[0].rtr, frames[1].type};
  };
  for (const auto& [net, on_own_bus, at_virtual, from_virtual] : cases) {
    SCOPED_TRACE(net);
    ASSERT_EQ(canSetVirtual(net, kFirstVirtualNet, CanCouplingJoin), CanOk);
    const Handle real(net), virtual_end(kFirstVirtualNet);
    real.Write(FrameList{remote, extended});
    EXPECT_EQ(tidied(AwaitSent(2, net)), on_own_bus);
    EXPECT_EQ(tidied(virtual_end.Read(2)), at_virtual);
    virtual_end.Write(FrameList{remote, extended});
    const FrameList sent = AwaitSent(4, net);
    EXPECT_EQ(tidied(FrameList(sent.begin() + 2, sent.end())), from_virtual);
    // The next round couples the same virtual net to another real net, so this coupling has to end
    // first.
    ASSERT_EQ(canSetVirtual(net, kFirstVirtualNet, CanCouplingOff), CanOk);
  }
}

TEST_F(Couplings, JoinOnlyARealNetWithTheFirstNetOfAVirtualDevice) {
  Start();
  // Each row departs in one place from net 5, virtual net 30 and mode 1: three in the virtual net,
  // three in the real net and two in the mode.
  const std::array<int, 3> cases[] = {{5, 31, 1},  {5, 24, 1},   {5, 42, 1}, {28, 30, 1},
                                      {-1, 30, 1}, {183, 30, 1}, {5, 30, 4}, {5, 30, -1}};
  for (const auto& [net, virtual_net, mode] : cases) {
    EXPECT_EQ(canSetVirtual(net, virtual_net, mode), ErrInvalidParameter)
        << net << ' ' << virtual_net << ' ' << mode;
  }
}

}  // namespace
}  // namespace norvalib::test
