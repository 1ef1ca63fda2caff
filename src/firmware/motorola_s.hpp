#pragma once

#include "firmware/hex_lib.hpp"

namespace norvalib {

/// Reads Motorola S-record files, with 16-, 24- and 32-bit addresses.
class CMotorolaS : public CHexLib {
 public:
  /// Reads to the end of the file, also past a record that marks its end.
  HexResult ReadMotorolaS(const FirmwareFile& file, const HexOptions& options);
};

}  // namespace norvalib
