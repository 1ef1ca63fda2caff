/*
 * Checks which received frames get through a handle's filter, in the window, standard map, range
 * and pattern modes and with emulated registers placed before them. The fixture opens one handle
 * for each test; a test sets the filter through the API, and ExpectToPass injects frames and
 * compares what can be read. TryRead serves as a probe for an empty filter, which answers
 * ErrNoIdEnabled. The last test makes sure that refused settings leave the accepted ones in place.
 */
#include "core/scripted_test.hpp"

namespace norvalib::test {
namespace {

class Filters : public ScriptedTest {
 protected:
  void SetUp() override {
    Start();
    // Echo mode lets echo frames get as far as the filter, which some of the tests below send on
    // purpose.
    handle.emplace(kNet, HandleOptions{.mode = CanModeEcho, .filter_mode = CanFilterWindow});
    h = *handle;
  }

  void TearDown() override {
    // Closes the handle before the base class ends what Start set up; left to the destructor, it
    // would be closed only after that.
    handle.reset();
    ScriptedTest::TearDown();
  }

  FrameList Passing(const FrameList& wanted, const FrameList& unwanted) {
    // The unwanted frames go first, so they have been dealt with when the wanted ones arrive, and
    // one that slipped through shows up in the result.
    Receive(unwanted);
    Receive(wanted);
    return handle->Drain();
  }

  void ExpectToPass(const FrameList& wanted, const FrameList& unwanted) {
    EXPECT_EQ(Passing(wanted, unwanted), wanted);
  }

  Result TryRead() const { return Transfer(canReadNoWait, h).first; }

  std::optional<Handle> handle;
  std::uint32_t h = 0;
};

TEST_F(Filters, TheWindowHoldsTheEnabledIdentifiersFromItsOffsetOn) {
  EXPECT_EQ(TryRead(), ErrNoIdEnabled);
  ASSERT_EQ(canSetIdOffset(h, 0x100), CanOk);
  // The window covers 2048 identifiers from the offset, 0x100 to 0x100 + 0x7FF = 0x8FF, so 0xFF
  // and 0x900 lie just outside.
  EXPECT_THAT((std::array{canIdAdd(h, 0x100), canIdAdd(h, 0x8FF), canIdAdd(h, 0x100),
                          canIdAdd(h, 0xFF), canIdAdd(h, 0x900), canIdDelete(h, 0x101)}),
              ElementsAre(CanOk, CanOk, ErrIdEnabled, ErrInvalidParameter, ErrInvalidParameter,
                          ErrIdNotEnabled));
  ExpectToPass({Standard(0x100), Extended(0x8FF)},
               {Standard(0), Standard(0x101), Echo(Standard(5))});

  std::array<std::uint8_t, CanIdWindowSize> flags = {9, 9};
  // Any nonzero flag enables its identifier, and zeros disable nothing: 0x8FF stays enabled
  // although its flag is 0. Once 0x100 is deleted, the status reads 0, 1, 0 and, at index 2047, 1;
  // it reports 1 where 9 was given.
  EXPECT_EQ(canIdAddArray(h, flags.data()), CanOk);
  EXPECT_EQ(canIdDelete(h, 0x100), CanOk);
  EXPECT_EQ(canIDStatus(h, flags.data()), CanOk);
  EXPECT_THAT((std::array{flags[0], flags[1], flags[2], flags[2047]}), ElementsAre(0, 1, 0, 1));
  canIdDelete(h, 0x101);
  canIdDelete(h, 0x8FF);
  EXPECT_EQ(TryRead(), ErrNoIdEnabled);

  EXPECT_EQ(canEnableAllIds(h, 2), CanOk);
  ExpectToPass({Standard(0x100), Extended(0x8FF)}, {Standard(0xFF), Extended(0x900)});
  // An offset of -1 closes the window altogether: nothing passes, although all its identifiers
  // were just enabled, and none can be added.
  ASSERT_EQ(canSetIdOffset(h, -1), CanOk);
  EXPECT_EQ(canIdAdd(h, 0), ErrInvalidParameter);
  ExpectToPass({}, {Standard(0), Extended(0xFFFFFFFF)});
}

TEST_F(Filters, TheStandardMapIgnoresTheOffsetAndPassesAllExtendedFrames) {
  ASSERT_EQ(canIdAdd(h, 5), CanOk);
  ASSERT_EQ(canSetIdOffset(h, 0x100), CanOk);
  ASSERT_EQ(canSetFilterMode(h, CanFilterStandardMap), CanOk);
  // The map counts from 0 whatever the offset: 5 passes and 0x105 does not, though with the offset
  // it would be entry 5. Identifiers from 0x800 on lie beyond the map and pass like extended
  // frames.
  ExpectToPass({Standard(5), Extended(6), Standard(0x800)}, {Standard(6), Standard(0x105)});
  EXPECT_EQ(canIdDeleteArray(h), CanOk);
  ExpectToPass({}, {Standard(5)});
  canEnableAllIds(h, 1);
  ExpectToPass({Standard(5)}, {});
}

TEST_F(Filters, ARangeThatBlocksWinsOverOneThatPasses) {
  ASSERT_EQ(canSetFilterMode(h, CanFilterRanges), CanOk);
  EXPECT_EQ(TryRead(), ErrNoIdEnabled);
  ASSERT_EQ(canSetFilterJ2534(h, CanFilterPass, 0x100, 0x1FF), CanOk);
  // Repeated entries each take a place, so one pass and nine block ranges fill the list of ten.
  for (int i = 1; i < 10; ++i) ASSERT_EQ(canSetFilterJ2534(h, CanFilterBlock, 0x180, 0x180), CanOk);
  EXPECT_EQ(canSetFilterJ2534(h, CanFilterPass, 0, 0x20000000), ErrFilterListFull);
  ExpectToPass({Standard(0x100), Standard(0x17F), Extended(0x1FF)},
               {Standard(0xFF), Standard(0x180), Standard(0x200)});
  EXPECT_EQ(canDeleteFilterJ2534(h), CanOk);
  EXPECT_EQ(TryRead(), ErrNoIdEnabled);
}

TEST_F(Filters, APatternComparesOnlyTheBytesThatAFrameCarries) {
  ASSERT_EQ(canSetFilterMode(h, CanFilterPatterns), CanOk);
  EXPECT_EQ(TryRead(), ErrNoIdEnabled);
  // The identifier's mask ends in 0x7FF, so extended 0x17E8 counts as 0x7E8. Of the data, byte 0
  // must be 2 and byte 5 must be 6, but only where the frame has them: {2} passes, while {2, 9, 9,
  // 9, 9, 7} fails. A remote frame carries no data, so its {3} is not compared.
  ASSERT_EQ(canSetFilterJ2534_2(h, CanFilterPass, 0x200007FF, 0xFF000000, 0x00FF0000, 0x200007E8,
                                0x02000000, 0x00060000),
            CanOk);
  for (int i = 1; i < 10; ++i) {
    // Matches only when both top bits are set, which among the frames below is the one that is
    // extended and remote at once.
    ASSERT_EQ(canSetFilterJ2534_2(h, CanFilterBlock, 0xC0000000, 0, 0, 0xC0000000, 0, 0), CanOk);
  }
  EXPECT_EQ(canSetFilterJ2534_2(h, CanFilterPass, 0, 0, 0, 0, 0, 0), ErrDataFilterListFull);
  ExpectToPass({Standard(0x7E8), Standard(0x7E8, {2}), Standard(0x7E8, {2, 9, 9, 9, 9}),
                Standard(0x7E8, {2, 9, 9, 9, 9, 6, 9, 9}), Remote(Standard(0x7E8, {3})),
                Extended(0x17E8, {2})},
               {Standard(0x7E9, {2}), Standard(0x7E8, {3}), Standard(0x7E8, {2, 9, 9, 9, 9, 7}),
                Remote(Extended(0x7E8))});
  EXPECT_EQ(canDeleteFilterJ2534_2(h), CanOk);
  EXPECT_EQ(TryRead(), ErrNoIdEnabled);
}

TEST_F(Filters, EmulatedRegistersStandBeforeTheFilter) {
  // Lets everything through after the registers, so the results below are theirs alone.
  ASSERT_EQ(canSetFilterMode(h, CanFilterNone), CanOk);
  // In the first row 0x123 << 5 = 0x2460 gives the bytes 0x24 and 0x60, and 0x10 added to 0x8AC0
  // asks for a remote 0x456. A set mask bit there means "ignore": 0x20 frees the last identifier
  // bit. CanEmuGlobalMasks works the other way round, and its two standard masks combine: 0x7F0 &
  // 0x0FF = 0x0F0, so 0x72F passes because it shares 0x20 with 0x123.
  const struct {
    std::uint32_t mode;
    EmulatedRegisters words;
    FrameList wanted, unwanted;
  } cases[] = {
      // 0x123 without its last bit, and from the third register on a remote 0x456.
      {CanEmuTwo32Bit,
       {0x24, 0x60, 0x8A, 0xD0, 0x00, 0x20},
       {Standard(0x123), Standard(0x122), Remote(Standard(0x456))},
       {Standard(0x121), Remote(Standard(0x123)), Standard(0x456)}},
      {CanEmuTwo32Bit,
       {0x91, 0xB8, 0xAC, 0xF0, 0, 0, 0, 0x02},
       {Extended(0x12345678), Extended(0x12345679)},
       {Extended(0x1234567A), Remote(Extended(0x12345678)), Extended(0x02345678)}},
      {CanEmuFour16Bit,
       {0x24, 0x60, 0, 0x10, 0x91, 0xA9, 0, 0, 0xFF, 0xE0, 0, 0, 0x8A, 0xC0, 0, 0},
       {Standard(0x123), Remote(Standard(0x123)), Extended(0x12348000), Extended(0x1234FFFF),
        Standard(0x456)},
       {Standard(0x124), Extended(0x12340000), Remote(Extended(0x12348000)),
        Remote(Standard(0x456))}},
      {CanEmuEight8Bit,
       {0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40, 0x01},
       {Standard(0x120), Standard(0x12F), Standard(0x00F), Standard(0x41F), Extended(0x0241FFFF)},
       {Standard(0x130), Standard(0x010), Standard(0x420), Extended(0x02420000)}},
      {CanEmuGlobalMasks,
       {0x7F0u << 21, 0x123u << 21, 0x0FF << 5, 0x1FFFFF00u << 3, 0x12345678u << 3},
       {Standard(0x120), Standard(0x72F), Extended(0x123456FF)},
       {Standard(0x133), Extended(0x12345778)}},
      {CanEmuClosed, {}, {Echo(Standard(0))}, {Standard(0), Extended(0)}},
      {CanEmuOff, {}, {Standard(0x555)}, {}},
  };
  for (const auto& [mode, words, wanted, unwanted] : cases) {
    ASSERT_EQ(canSetHWFilterEmu(h, mode, words.data()), CanOk);
    EXPECT_EQ(Passing(wanted, unwanted), wanted) << "mode " << mode;
  }
}

TEST_F(Filters, ASettingOutOfRangeIsRefusedAndChangesNothing) {
  // The highest offset allowed, as 0x1FFFF800 + 0x7FF = 0x1FFFFFFF is the last 29-bit identifier.
  ASSERT_EQ(canSetIdOffset(h, 0x1FFFF800), CanOk);
  ASSERT_EQ(canSetFilterMode(h, CanFilterRanges), CanOk);
  ASSERT_EQ(canSetTimeout(h, CanTimeoutTx, -1), CanOk);
  const EmulatedRegisters words{};
  const std::array results = {canSetIdOffset(h, -2048),
                              canSetIdOffset(h, 0x1FFFF801),
                              canSetFilterMode(h, 5),
                              canIdAddArray(h, nullptr),
                              canSetFilterJ2534(h, 2, 0, 1),
                              canSetFilterJ2534(h, CanFilterPass, 5, 4),
                              canSetFilterJ2534(h, CanFilterPass, 0, 0x20000001),
                              canSetFilterJ2534_2(h, -1, 0, 0, 0, 0, 0, 0),
                              canSetHWFilterEmu(h, 6, words.data()),
                              canSetHWFilterEmu(h, 1, nullptr),
                              canSetTimeout(h, 2, 0),
                              canSetTimeout(h, CanTimeoutTx, 65536)};
  EXPECT_THAT(results, ::testing::Each(ErrInvalidParameter));

  std::int32_t offset = 0, timeout = 0;
  std::uint32_t mode = 0;
  // Preset to 1, so that the 0 expected below must have been written by the call.
  std::uint8_t all = 1;
  canGetIdOffset(h, &offset);
  canGetTimeout(h, CanTimeoutTx, &timeout);
  canGetFilterMode(h, &mode);
  canAreAllIdsEnabled(h, &all);
  EXPECT_THAT(std::tuple(offset, timeout, mode, all),
              ::testing::FieldsAre(0x1FFFF800, -1, CanFilterRanges, 0));
  EXPECT_EQ(TryRead(), ErrNoIdEnabled);
}

}  // namespace
}  // namespace norvalib::test
