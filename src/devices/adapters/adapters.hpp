#pragma once

#include <memory>

#include "core/hwc.hpp"

// The devices that are reached through a library loaded at run time.

namespace norvalib {

struct J2534Limits {
  /// After an open that failed, the next is not tried for this long.
  Millis reopen = 1s;

  /// An interface that was opened this long ago and does not run is released.
  Millis idle = 5s;
};

std::unique_ptr<cHWC> MakeBrevium(DeviceContext& context, DeviceId index);
std::unique_ptr<cHWC> MakeCanView(DeviceContext& context, DeviceId index);
std::unique_ptr<cHWC> MakeDiagnosticPlug(DeviceContext& context, DeviceId index);
std::unique_ptr<cHWC> MakeIfak(DeviceContext& context, DeviceId index);
std::unique_ptr<cHWC> MakeIxxat(DeviceContext& context, DeviceId index);
std::unique_ptr<cHWC> MakeJ2534(DeviceContext& context, DeviceId index);
std::unique_ptr<cHWC> MakeJ2534With(DeviceContext& context, DeviceId index, J2534Limits limits);
std::unique_ptr<cHWC> MakeKvaser(DeviceContext& context, DeviceId index);
std::unique_ptr<cHWC> MakePeak(DeviceContext& context, DeviceId index);
std::unique_ptr<cHWC> MakeRp1210(DeviceContext& context, DeviceId index);
std::unique_ptr<cHWC> MakeVectorXl(DeviceContext& context, DeviceId index);

}  // namespace norvalib
