#include "firmware/motorola_s.hpp"

#include <array>

#include "base/text_file.hpp"
#include "firmware/hex_fields.hpp"

namespace norvalib {
namespace {

/// By record type, the bytes of the address; 0 where there is nothing to store.
constexpr std::array<std::size_t, 10> kAddressSize = {2, 2, 3, 4};

HexResult ReadLine(std::string_view line, HexSegments& records) {
  if (!line.starts_with('S')) return HexResult::NotMotorolaLine;
  const std::uint8_t type = HexValue(line.substr(1, 1));
  if (type >= kAddressSize.size() || type == 4 || type == 6) return HexResult::BadType;

  const auto count = HexField(line, 2, 1);
  const auto bytes = count ? HexField(line, 2, 1 + count->front()) : std::nullopt;
  const std::size_t data_at = 1 + kAddressSize[type];
  if (!bytes || bytes->size() <= data_at || SumOf(*bytes) != 0xFF) return HexResult::BadChecksum;
  if (type == 0 || kAddressSize[type] == 0) return HexResult::Ok;

  std::uint32_t address = 0;
  for (std::size_t i = 1; i < data_at; ++i) address = address << 8 | (*bytes)[i];
  return AppendRecord(records, address,
                      Bytes(*bytes).subspan(data_at, bytes->size() - data_at - 1));
}

}  // namespace

HexResult CMotorolaS::ReadMotorolaS(const FirmwareFile& file, const HexOptions& options) {
  raw_.clear();
  if (!file.is_read) return HexResult::CannotOpen;
  for (const std::string_view line : SplitLines(file.text)) {
    if (const HexResult result = ReadLine(line, raw_); result != HexResult::Ok) return result;
  }
  return MergeRecords(file.path, options);
}

}  // namespace norvalib
