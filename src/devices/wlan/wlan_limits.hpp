#pragma once

#include "platform/clock.hpp"

namespace norvalib::wlan {

/// How long the host waits for the device.
struct Limits {
  Millis first_announcement = 350ms;
  Millis next_announcement = 200ms;
  Millis power_mode = 250ms;  ///< For each of two tries.
  Millis routing = 500ms;

  Millis uds_response = 2s;
  Millis uds_pending_response = 10s;
  int reconnects_after_restart = 40;

  Millis command = 1s;
  Millis stop_command = 100ms;
  Millis start_logging_command = 5s;

  Millis silence = 5s;  ///< Then the link counts as lost.

  /// For a data frame of which only a keep-alive has told; see ReliableChannel.
  Millis announced_frame = 250ms;
};

}  // namespace norvalib::wlan
