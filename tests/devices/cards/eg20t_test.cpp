#include "card_checks.hpp"
#include "sim/cards/simulated_eg20t.hpp"

namespace norvalib::test {
namespace {

using Eg20t = CardTest<SimulatedEg20t>;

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
