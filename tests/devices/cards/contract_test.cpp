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

}  // namespace
}  // namespace norvalib::test
