#include "devices/adapters/adapter_test.hpp"

namespace norvalib::test {
namespace {

TEST_F(AdapterTest, AMissingEntryPointGivesTheAdaptersOwnCodeAndFreesTheLibrary) {
  ExpectRefusals({{kVector, ErrDriverNotLoadable, ErrGeneral},
                  {kPeak, ErrDllFunctionMissing, ErrGeneral},
                  {kIxxatUsb, ErrGeneral, ErrGeneral},
                  {kKvaser, ErrDriverNotLoadable, ErrDriverNotLoadable},
                  {kIfakUsb, ErrDllFunctionMissing, ErrDriverNotLoadable},
                  {kEdl, CanOk, ErrDllFunctionMissing},
                  {kPlug, ErrDllFunctionMissing, ErrNetNotAvailable},
                  {kJ2534, CanOk, 1},
                  {kCanView, CanOk, ErrDriverNotLoadable}});
  const Texts loads = bus.Calls("load");
  EXPECT_EQ(std::set(loads.begin(), loads.end()).size(), 9u);
}

TEST_F(AdapterTest, AnRp1210LibraryNeedNotOfferSerialNumbers) {
  Start({kDpa5});
  ExpectTraffic(Handle(kDpa5));
}

}  // namespace
}  // namespace norvalib::test
