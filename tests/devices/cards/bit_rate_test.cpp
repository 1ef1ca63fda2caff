/*
 * Checks what a failed canSetBaudrate leaves behind, which depends on whether the card was written
 * before the failure. Each row of a table pairs a simulated card with a way of asking and the
 * result expected; the parameterised test opens an owner and a guest on one net, and after the
 * refusal both must still work at the old rate with no new write to the card. A separate test lets
 * the card take the timing and stay silent: then the net has no rate until its owner sets one.
 */
#include "card_checks.hpp"
#include "sim/cards/simulated_eg20t.hpp"
#include "sim/cards/simulated_pc104.hpp"
#include "sim/cards/simulated_tervalon.hpp"
#include "sim/cards/simulated_tolva.hpp"

namespace norvalib::test {
namespace {

/// A bit-rate change that the card's class refuses before it writes anything.
struct Refusal {
  const char* name;
  std::function<std::unique_ptr<SimulatedCard>()> make;
  // Gets the card too, since one way of asking must change the simulation around the call.
  std::function<Result(SimulatedCard&, const Handle& owner)> ask;
  Result result;
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

template <class Card>
std::unique_ptr<SimulatedCard> Make() {
  return std::make_unique<Card>();
}

auto AskFor(std::int32_t baud) {
  return [baud](SimulatedCard&, const Handle& owner) { return canSetBaudrate(owner, baud); };
}

Result AskWithoutATurn(SimulatedCard& card, const Handle& owner) {
  auto& tervalon = dynamic_cast<SimulatedTervalon&>(card);
  // Put back before returning, because the same test later sets rates on this card and expects
  // success.
  tervalon.denies = true;
  const Result result = canSetBaudrate(owner, CanBaud250k);
  tervalon.denies = false;
  return result;
}

class RefusedBitRate : public ServiceTest, public ::testing::WithParamInterface<Refusal> {
 protected:
  void SetUp() override {
    card->Install(*this);
    StartService(card->Devices());
  }

  void ExpectOnTheLine(const Handle& handle, const CanMessage& frame) {
    const std::size_t before = card->Sent().size();
    handle.Write(frame);
    ASSERT_TRUE(Eventually([&] { return card->Sent().size() > before; }));
    EXPECT_EQ(card->Sent().back(), frame);
  }

  const std::unique_ptr<SimulatedCard> card = GetParam().make();
  // Declared after `card`, as members are initialised in that order and this one reads from it.
  const Net net = card->NetUnderTest();
};

TEST_P(RefusedBitRate, LeavesTheRunningNetAsItWas) {
  {
    const Handle owner(net), guest(net, {.baud = std::nullopt});
    // Counted after both opens, so that only writes due to the refused change or to what follows
    // it would show.
    const int written = card->settings_written;
    EXPECT_EQ(GetParam().ask(*card, owner), GetParam().result);
    EXPECT_EQ(card->settings_written, written);
    EXPECT_EQ(card->BitRate(), 500'000u);

    EXPECT_EQ(StatusOf(guest).baud, std::uint32_t{CanBaud500k});
    // A guest may ask for the rate in force; in the last test, where the net has none, the same
    // call fails.
    EXPECT_EQ(canSetBaudrate(guest, CanBaud500k), CanOk);
    ExpectOnTheLine(guest, Standard(0x123, {1, 2}));
    // Nor does the owner's return to the rate set up a line that never changed.
    EXPECT_EQ(canSetBaudrate(owner, CanBaud500k), CanOk);
    EXPECT_EQ(card->settings_written, written);
  }

  // The last close has ended the net as ever, and the card is set up afresh at its next open.
  const Handle next(net, {.baud = std::nullopt});
  // 0xFFFFFFFF is the status of a net without a rate: the 500 kbit/s of the earlier handles has
  // not outlived them.
  EXPECT_EQ(StatusOf(next).baud, 0xFFFFFFFF);
  ASSERT_EQ(canSetBaudrate(next, CanBaud250k), CanOk);
  EXPECT_EQ(card->BitRate(), 250'000u);
  ExpectOnTheLine(next, Standard(0x456, {3}));
}

const Refusal kRefusals[] = {
    {"Pc104Index10", Make<SimulatedPc104>, AskFor(10), ErrGeneral},
    {"TolvaIndex9", Make<SimulatedTolva>, AskFor(9), ErrAccessFailed},
    {"Eg20tIndex5", Make<SimulatedEg20t>, AskFor(5), ErrInvalidParameter},
    {"TervalonV1Index8", Make<SimulatedTervalonV1>, AskFor(8), ErrAccessFailed},
    {"TervalonV2Index8", Make<SimulatedTervalonV2>, AskFor(8), ErrAccessFailed},
    {"TervalonV1WithoutATurn", Make<SimulatedTervalonV1>, AskWithoutATurn, ErrAccessFailed},
    {"TervalonV2WithoutATurn", Make<SimulatedTervalonV2>, AskWithoutATurn, ErrAccessFailed},
};
INSTANTIATE_TEST_SUITE_P(Cards, RefusedBitRate, ::testing::ValuesIn(kRefusals),
                         [](const auto& row) { return std::string(row.param.name); });

using FailedBitRate = CardTest<SimulatedTolva>;

// The card has taken the new timing, but not answered it.
TEST_F(FailedBitRate, LeavesTheNetWithoutARateOnceTheCardHasBeenWritten) {
  const Handle owner(15), guest(15, {.baud = std::nullopt});
  card.silent_to = 0x3001;
  EXPECT_EQ(canSetBaudrate(owner, CanBaud250k), ErrAccessFailed);
  card.silent_to = -1;
  EXPECT_EQ(StatusOf(guest).baud, 0xFFFFFFFF);
  EXPECT_EQ(canSetBaudrate(guest, CanBaud500k), ErrOwnerBaudMissing);
  const CanMessage frame = Standard(1);
  std::uint32_t count = 1;
  EXPECT_EQ(canWrite(guest, &frame, &count), ErrNetNotInitialised);

  const int written = card.settings_written;
  EXPECT_EQ(canSetBaudrate(owner, CanBaud500k), CanOk);
  // The rate is the one from before the failure, yet it must be written again, as the net no
  // longer counts it as set.
  EXPECT_GT(card.settings_written, written);
  EXPECT_EQ(card.BitRate(), 500'000u);
  EXPECT_EQ(StatusOf(guest).baud, std::uint32_t{CanBaud500k});
}

}  // namespace
}  // namespace norvalib::test
