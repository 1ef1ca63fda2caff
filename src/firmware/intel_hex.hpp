#pragma once

#include "firmware/hex_lib.hpp"

namespace norvalib {

/// Reads Intel HEX files, with 20-bit segment and 32-bit linear addresses.
class CIntelHex : public CHexLib {
 public:
  /// Stops at the end-of-file record; the lines after it are not looked at.
  HexResult ReadIntelHex(const FirmwareFile& file, const HexOptions& options);
};

}  // namespace norvalib
