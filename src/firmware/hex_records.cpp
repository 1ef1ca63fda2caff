#include "firmware/hex_records.hpp"

#include <array>
#include <charconv>
#include <numeric>
#include <optional>

#include "base/byte_order.hpp"

namespace norvalib {
namespace {

/// The digits up to the first character that is none.
std::uint8_t HexValue(std::string_view digits) {
  std::uint8_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return value;
}

/// `count` bytes of two digits each, from character `first` on. Empty when the line is too short.
std::optional<std::vector<std::uint8_t>> HexField(std::string_view line, std::size_t first,
                                                  std::size_t count) {
  if (line.size() < first + 2 * count) return std::nullopt;
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = HexValue(line.substr(first + 2 * i, 2));
  return bytes;
}

std::uint8_t SumOf(Bytes bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end(), 0));
}

HexResult Append(HexSegments& records, std::uint64_t address, Bytes data) {
  if (address + data.size() > kAddressSpace) return HexResult::BadAddress;
  records.push_back({static_cast<std::uint32_t>(address), {data.begin(), data.end()}});
  return HexResult::Ok;
}

enum IntelType : std::uint8_t {
  kData,
  kEnd,
  kSegmentBase,
  kSegmentStart,
  kLinearBase,
  kLinearStart
};

/// The count, the 16-bit address and the type.
constexpr std::size_t kIntelHeaderSize = 4;

/// By record type, the bytes of the address; 0 where there is nothing to store.
constexpr std::array<std::size_t, 10> kMotorolaAddressSize = {2, 2, 3, 4};

HexResult ReadMotorolaLine(std::string_view line, HexSegments& records) {
  if (!line.starts_with('S')) return HexResult::NotMotorolaLine;
  const std::uint8_t type = HexValue(line.substr(1, 1));
  if (type >= kMotorolaAddressSize.size() || type == 4 || type == 6) return HexResult::BadType;

  const auto count = HexField(line, 2, 1);
  const auto bytes = count ? HexField(line, 2, 1 + count->front()) : std::nullopt;
  const std::size_t data_at = 1 + kMotorolaAddressSize[type];
  if (!bytes || bytes->size() <= data_at || SumOf(*bytes) != 0xFF) return HexResult::BadChecksum;
  if (type == 0 || kMotorolaAddressSize[type] == 0) return HexResult::Ok;

  std::uint32_t address = 0;
  for (std::size_t i = 1; i < data_at; ++i) address = address << 8 | (*bytes)[i];
  return Append(records, address, Bytes(*bytes).subspan(data_at, bytes->size() - data_at - 1));
}

}  // namespace

HexResult ReadIntelHex(TextLines lines, HexSegments& records) {
  std::uint64_t base = 0;
  for (const std::string_view line : lines) {
    if (!line.starts_with(':')) return HexResult::NotIntelLine;
    const auto header = HexField(line, 1, kIntelHeaderSize);
    if (!header) return HexResult::BadChecksum;
    const std::size_t count = header->front();
    const auto offset = LoadBig<std::uint16_t>(*header, 1);
    const std::uint8_t type = header->back();

    if (type > kLinearStart) return HexResult::BadType;
    if (type == kEnd) break;
    const bool is_base = type == kSegmentBase || type == kLinearBase;
    if (is_base && (count != 2 || offset != 0)) return HexResult::BadAddress;

    const auto bytes = HexField(line, 1, kIntelHeaderSize + count + 1);
    if (!bytes) return HexResult::BadChecksum;
    if (type == kSegmentStart || type == kLinearStart) continue;
    if (SumOf(*bytes) != 0) return HexResult::BadChecksum;
    const Bytes data = Bytes(*bytes).subspan(kIntelHeaderSize, count);
    if (is_base) {
      base = std::uint64_t{LoadBig<std::uint16_t>(data)} << (type == kSegmentBase ? 4 : 16);
    } else if (const HexResult result = Append(records, base + offset, data);
               result != HexResult::Ok) {
      return result;
    }
  }
  return HexResult::Ok;
}

HexResult ReadMotorolaS(TextLines lines, HexSegments& records) {
  for (const std::string_view line : lines) {
    const HexResult result = ReadMotorolaLine(line, records);
    if (result != HexResult::Ok) return result;
  }
  return HexResult::Ok;
}

}  // namespace norvalib
