/*
 * Checks, adapter by adapter, which codes the driver and an open give when the library is missing.
 */
#include "devices/adapters/adapter_test.hpp"

namespace norvalib::test {
namespace {

TEST_F(AdapterTest, AMissingLibraryGivesTheAdaptersOwnCode) {
  // Each row has the net, the driver's result and the open's. With `CanOk` from the driver, the
  // fault shows only at the open.
  ExpectRefusals({{kVector, ErrDriverNotLoadable, ErrGeneral},
                  {kPeak, ErrDllFunctionMissing, ErrGeneral},
                  {kIxxatUsb, ErrGeneral, ErrGeneral},
                  {kKvaser, ErrDriverNotLoadable, ErrDriverNotLoadable},
                  {kIfakUsb, ErrDriverNotLoadable, ErrDriverNotLoadable},
                  {kEdl, CanOk, ErrDriverNotLoadable},
                  {kPlug, ErrDriverNotLoadable, ErrNetNotAvailable},
                  {kJ2534, CanOk, 1},
                  {kCanView, CanOk, ErrDriverNotLoadable}});
}

}  // namespace
}  // namespace norvalib::test
