#include "firmware/intel_hex.hpp"

#include "base/text_file.hpp"
#include "firmware/hex_fields.hpp"

namespace norvalib {
namespace {

enum IntelType : std::uint8_t {
  kData,
  kEnd,
  kSegmentBase,
  kSegmentStart,
  kLinearBase,
  kLinearStart
};

/// The count, the 16-bit address and the type.
constexpr std::size_t kHeaderSize = 4;

struct IntelLines {
  HexResult Read(std::string_view line);

  HexSegments& records;
  std::uint64_t base = 0;  ///< As the last base record set it.
  bool ended = false;      ///< At the end-of-file record.
};

HexResult IntelLines::Read(std::string_view line) {
  if (!line.starts_with(':')) return HexResult::NotIntelLine;
  const auto header = HexField(line, 1, kHeaderSize);
  if (!header) return HexResult::BadChecksum;
  const std::size_t count = header->front();
  const auto offset = LoadBig<std::uint16_t>(*header, 1);
  const std::uint8_t type = header->back();

  if (type > kLinearStart) return HexResult::BadType;
  ended = type == kEnd;
  if (ended) return HexResult::Ok;
  const bool is_base = type == kSegmentBase || type == kLinearBase;
  if (is_base && (count != 2 || offset != 0)) return HexResult::BadAddress;

  const auto bytes = HexField(line, 1, kHeaderSize + count + 1);
  if (!bytes) return HexResult::BadChecksum;
  if (type == kSegmentStart || type == kLinearStart) return HexResult::Ok;
  if (SumOf(*bytes) != 0) return HexResult::BadChecksum;
  const Bytes data = Bytes(*bytes).subspan(kHeaderSize, count);
  if (!is_base) return AppendRecord(records, base + offset, data);
  base = std::uint64_t{LoadBig<std::uint16_t>(data)} << (type == kSegmentBase ? 4 : 16);
  return HexResult::Ok;
}

}  // namespace

HexResult CIntelHex::ReadIntelHex(const FirmwareFile& file, const HexOptions& options) {
  raw_.clear();
  if (!file.is_read) return HexResult::CannotOpen;
  IntelLines lines{raw_};
  for (const std::string_view line : SplitLines(file.text)) {
    if (const HexResult result = lines.Read(line); result != HexResult::Ok) return result;
    if (lines.ended) break;
  }
  return MergeRecords(file.path, options);
}

}  // namespace norvalib
