#pragma once

#include <functional>

#include "devices/wlan/download_interface.hpp"
#include "platform/hardware.hpp"

namespace norvalib::wlan {

/// All that a CDoIPClient reaches outside itself.
struct ClientSetup {
  ImagePaths images;

  /// Told when a firmware download begins and ends.
  std::function<void(bool)> set_downloading;

  Hardware& hardware;
  Limits limits;
};

}  // namespace norvalib::wlan
