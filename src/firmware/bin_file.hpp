#pragma once

#include "firmware/hex_lib.hpp"

namespace norvalib {

/// Reads a file of raw bytes.
class CBinFile : public CHexLib {
 public:
  /// The whole file is one segment at address 0, whatever the options but the log flags.
  HexResult ReadBinary(const FirmwareFile& file, const HexOptions& options);
};

}  // namespace norvalib
