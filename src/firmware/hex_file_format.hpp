#pragma once

#include <memory>
#include <string>

#include "firmware/bin_file.hpp"
#include "firmware/intel_hex.hpp"
#include "firmware/motorola_s.hpp"

namespace norvalib {

enum class HexFormat : std::uint32_t { Binary = 0, IntelHex = 1, MotorolaS = 2 };

/// By the first character of the first five lines. A file with fewer lines is binary.
HexFormat DetectFileFormat(const std::string& path);

/// Turns firmware files into memory segments, sorted by address and joined where they touch. It
/// makes a reader for each format when it first meets one, and keeps it for the loads after.
class CHexFileFormat {
 public:
  CHexFileFormat() = default;
  CHexFileFormat(const CHexFileFormat&) = delete;
  CHexFileFormat& operator=(const CHexFileFormat&) = delete;
  virtual ~CHexFileFormat() = default;

  /// `segments` gets the reader's segments, also when the load fails; they may be used only after
  /// HexResult::Ok. A file that cannot be read is taken for binary.
  HexResult LoadFile(const std::string& path, HexSegments& segments,
                     const HexOptions& options = {});

  /// Of the file of the last load, as DetectFileFormat gives it.
  HexFormat Format() const { return format_; }

 private:
  HexFormat format_ = HexFormat::Binary;  ///< Of the file of the last load.
  std::unique_ptr<CBinFile> binary_;
  std::unique_ptr<CIntelHex> intel_;
  std::unique_ptr<CMotorolaS> motorola_;
};

}  // namespace norvalib
