#pragma once

#include <array>
#include <memory>

#include "base/section.hpp"
#include "base/settings.hpp"
#include "logging/logging_hw.hpp"
#include "platform/hardware.hpp"

namespace norvalib {

class cHWC;

/// All that a device object reaches outside itself. The service owns it, and it outlives them.
struct DeviceContext {
  Section& section;
  Hardware& hardware;
  CLoggingHw& log;
  const ServiceSettings settings;

  /// Set when a device has been started, for the clock that slows down while none runs.
  const NamedEvent device_started = NamedEvent::Unnamed(ResetMode::Auto);

  /// Complete before any device has a thread, and unchanged from then on. An entry may be null.
  std::array<cHWC*, kDeviceCount> DeviceTable{};
};

}  // namespace norvalib
