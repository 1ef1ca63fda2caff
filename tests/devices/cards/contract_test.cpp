#include "card_checks.hpp"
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

// A card's class takes frames from the net's queue before the card can take them: a batch that
// waits for a busy channel, a frame in hand, what a full ring of the card has no room for.
class CardWithTwoNets : public DeviceContract {
 protected:
  SimulatedCard& Card() const { return dynamic_cast<SimulatedCard&>(*rig); }

  /// How many frames the class has taken from the net's queue since `read` was its read index.
  static std::uint32_t TakenSince(Net of, std::uint32_t read) {
    return (Shared().TxRingArea[of].read - read) % kTxRingSize;
  }
};

TEST_P(CardWithTwoNets, DropsWhatItHeldOfANetAtItsLastCloseAndSendsAllOfTheOther) {
  const Handle keeper(*rig->SiblingNet());
  const std::size_t before = Card().SentOn(0).size(), other_before = Card().SentOn(1).size();
  const FrameList written = NumberedFrames(300), others = NumberedFrames(50, 0x400);
  {
    const Handle writer(net);
    ASSERT_TRUE(rig->HoldBus(true));
    const std::uint32_t read = Shared().TxRingArea[net].read;
    writer.Write(written);
    ASSERT_TRUE(Eventually([&] { return TakenSince(net, read) > rig->MostHeldByTheDevice(); }));
    keeper.Write(others);
  }
  ASSERT_TRUE(rig->HoldBus(false));

  const Handle next(net);
  const CanMessage mark = Extended(0x1ABCDEF, {0x55});
  next.Write(mark);
  ASSERT_TRUE(Eventually(
      [&] { return Card().SentOn(0).size() > before && Card().SentOn(0).back() == mark; }));
  const FrameList sent = Card().SentOn(0);
  const auto closed = std::span(sent).subspan(before, sent.size() - before - 1);
  EXPECT_LE(closed.size(), rig->MostHeldByTheDevice());
  EXPECT_TRUE(SameFrames(closed, std::span(written).first(closed.size())));

  EXPECT_TRUE(Eventually([&] { return Card().SentOn(1).size() >= other_before + others.size(); }));
  EXPECT_TRUE(SameFrames(Frames(Card().SentOn(1)).subspan(other_before), others));
}

INSTANTIATE_TEST_SUITE_P(Cards, CardWithTwoNets,
                         ::testing::Values(Row<SimulatedTervalonV1>("TervalonV1"),
                                           Row<SimulatedTervalonV2>("TervalonV2"),
                                           Row<SimulatedPc104>("Pc104"),
                                           Row<SimulatedTolva>("Tolva"),
                                           Row<SimulatedTolva>("TolvaPorts", true)),
                         RowName);

}  // namespace
}  // namespace norvalib::test
