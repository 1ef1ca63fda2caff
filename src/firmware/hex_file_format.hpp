#pragma once

#include <string>

#include "firmware/hex_dump.hpp"
#include "firmware/hex_records.hpp"
#include "firmware/hex_segment.hpp"

namespace norvalib {

enum class HexFormat : std::uint32_t { Binary = 0, IntelHex = 1, MotorolaS = 2 };

/// By the first character of the first five lines. A file with fewer lines is binary.
HexFormat DetectFileFormat(const std::string& path);

/// Turns a firmware file into memory segments, sorted by address and joined where they touch.
class CHexFileFormat {
 public:
  /// `segments` may be used only after HexResult::Ok. A binary file is one segment at address 0,
  /// whatever the options.
  static HexResult LoadFile(const std::string& path, HexSegments& segments,
                            const HexOptions& options = {});

 private:
  CHexFileFormat(const std::string& path, HexSegments& segments, const HexOptions& options)
      : path_(path), segments_(segments), options_(options) {}

  HexResult ReadBinary(std::vector<std::uint8_t> bytes);
  HexResult ReadText(HexFormat format, TextLines lines);
  void SortRecords();
  void CombineSorted();
  HexResult CombineSegmented();
  bool JoinWithinBlocks();
  void AlignStarts();
  bool PadEnds();

  std::uint64_t EndOfLastBlock(const HexSegment& segment) const;
  bool Dump(HexStage stage) const;

  const std::string& path_;
  HexSegments& segments_;
  const HexOptions options_;
};

}  // namespace norvalib
