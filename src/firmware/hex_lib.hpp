#pragma once

#include <string>

#include "firmware/hex_segment.hpp"

namespace norvalib {

/// A firmware file as a load reads it: once, for the detection of its format and for its reader.
struct FirmwareFile {
  explicit FirmwareFile(const std::string& file_path);

  std::string path;  ///< Also names the dump files.
  bool is_read;      ///< False when the file cannot be read to its end.
  std::vector<std::uint8_t> bytes;
  std::string text;  ///< The bytes as Windows' text mode gives them.
};

/// The stages of a load, by their bit in HexOptions::log_flags.
enum class HexStage { Unsorted, Sorted, Combined, JoinedInBlocks, Aligned, Padded, Final };

/// The lists that the readers share: the records of the file in the order read, then the segments
/// made of them. A reader keeps both from one load to the next; each load starts them afresh.
class CHexLib {
 public:
  virtual ~CHexLib() = default;

  HexSegments GetSegments() const { return merged_; }

 protected:
  /// Sorts the records, then joins them and re-cuts the segments as the options ask.
  HexResult MergeRecords(const std::string& path, const HexOptions& options);

  /// Each false when a dump that the flags ask for cannot be made; the list is worked on anyway.
  bool SortRecords(std::uint8_t log_flags, const std::string& path);
  bool CombineSorted(std::uint8_t log_flags, const std::string& path);

  /// Re-cuts the segments to whole blocks. On failure the segments stay as far as they got.
  HexResult CombineSegmented(const HexOptions& options, const std::string& path);

  /// Writes the list of the stage into a file in the current folder, named after the image and the
  /// stage. False when the file cannot be made.
  bool DumpSegments(const std::string& path, HexStage stage) const;

  /// True when the flags do not ask for the stage, or its dump has been made.
  bool DumpIfAsked(std::uint8_t log_flags, const std::string& path, HexStage stage) const;

  HexSegments raw_;
  HexSegments merged_;

 private:
  bool JoinWithinBlocks(std::uint32_t block_size, std::uint8_t fill);
  void AlignStarts(std::uint32_t block_size, std::uint8_t fill);
  bool PadEnds(const HexOptions& options);
};

}  // namespace norvalib
