#include "sim/cards/simulated_eg20t.hpp"
#include "sim/cards/simulated_pc104.hpp"
#include "sim/cards/simulated_tervalon.hpp"
#include "sim/cards/simulated_tolva.hpp"

namespace norvalib::test {

INSTANTIATE_TEST_SUITE_P(Cards, DeviceContract,
                         ::testing::Values(Row<SimulatedTervalon>("Tervalon"),
                                           Row<SimulatedPc104>("Pc104"),
                                           Row<SimulatedTolva>("Tolva"),
                                           Row<SimulatedEg20t>("Eg20t")),
                         RowName);

}  // namespace norvalib::test
