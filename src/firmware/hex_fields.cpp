#include "firmware/hex_fields.hpp"

#include <charconv>
#include <numeric>

namespace norvalib {

std::uint8_t HexValue(std::string_view digits) {
  std::uint8_t value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
  return value;
}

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

HexResult AppendRecord(HexSegments& records, std::uint64_t address, Bytes data) {
  if (address + data.size() > kAddressSpace) return HexResult::BadAddress;
  records.push_back({static_cast<std::uint32_t>(address), {data.begin(), data.end()}});
  return HexResult::Ok;
}

}  // namespace norvalib
