#include "firmware/bin_file.hpp"

namespace norvalib {

HexResult CBinFile::ReadBinary(const FirmwareFile& file, const HexOptions& options) {
  raw_.clear();
  merged_.clear();
  if (!file.is_read) return HexResult::CannotOpen;
  merged_.push_back({0, file.bytes});
  const bool dumped = DumpIfAsked(options.log_flags, file.path, HexStage::Final);
  return dumped ? HexResult::Ok : HexResult::CannotOpen;
}

}  // namespace norvalib
