#pragma once

#include "devices/wlan/client_setup.hpp"
#include "sim/wlan/simulated_aerilyn.hpp"
#include "support/bus.hpp"

namespace norvalib::test {

/// No answer of the simulated device comes too late, however busy the machine is.
inline wlan::Limits PatientLimits() {
  return {.first_announcement = kPatience,
          .next_announcement = 1ms,
          .power_mode = kPatience,
          .routing = kPatience,
          .uds_response = kPatience,
          .uds_pending_response = kPatience,
          .command = kPatience,
          .stop_command = kPatience,
          .start_logging_command = kPatience,
          .silence = kPatience,
          .announced_frame = kPatience};
}

inline wlan::ImagePaths ImageFiles() {
  const auto& images = AerilynImages();
  return {images[0].file, images[1].file, images[2].file};
}

}  // namespace norvalib::test
