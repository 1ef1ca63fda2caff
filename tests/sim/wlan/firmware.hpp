#pragma once

#include "sim/wlan/boot_loader.hpp"

namespace norvalib::test {

/// A made-up image for one area of an AERILYN.
struct AerilynImage {
  std::string file;  ///< Below the installation folder.
  std::uint32_t version_address;
  Memory memory;

  std::string IntelHex() const;
};

/// The application (version 2.1A.3, in two segments), the parameters and the webserver.
const std::array<AerilynImage, 3>& AerilynImages();

/// The flash of a device that is up to date.
Memory CurrentFlash();

}  // namespace norvalib::test
