#include "devices/cards/tervalon_v1_firmware.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include "base/text_file.hpp"

namespace norvalib::tervalon::v1 {
namespace {

constexpr std::uint16_t kNoVersion = 0xFFFF;
constexpr std::size_t kMaxListLine = 255;

// An Intel HEX record, after its colon and with each pair of digits taken as a byte.
constexpr std::size_t kCountAt = 0;
constexpr std::size_t kAddressAt = 1;
constexpr std::size_t kTypeAt = 3;
constexpr std::size_t kRecordDataAt = 4;
constexpr std::uint8_t kDataRecord = 0;

constexpr std::size_t kMajorOnPage = 58;
constexpr std::size_t kReleaseOnPage = 61;

std::optional<std::uint8_t> HexValue(std::string_view digits) {
  std::uint8_t value = 0;
  const char* end = digits.data() + digits.size();
  if (std::from_chars(digits.data(), end, value, 16).ptr != end) return std::nullopt;
  return value;
}

/// Up to the first pair that is not hexadecimal.
std::vector<std::uint8_t> BytesOf(std::string_view digits) {
  std::vector<std::uint8_t> bytes;
  for (; digits.size() >= 2; digits.remove_prefix(2)) {
    const auto byte = HexValue(digits.substr(0, 2));
    if (!byte) break;
    bytes.push_back(*byte);
  }
  return bytes;
}

}  // namespace

std::optional<FirmwareList> ReadFirmwareList(const std::string& folder) {
  const std::string text = ReadTextFile(folder + "FlashTervalon.txt").value_or("");
  const auto lines = SplitLines(text);
  if (lines.size() < 3) return std::nullopt;
  const auto line = [&](std::size_t i) { return std::string(lines[i].substr(0, kMaxListLine)); };
  const auto version = static_cast<std::uint16_t>(std::strtoul(line(0).c_str(), nullptr, 0));
  if (version == kNoVersion) return std::nullopt;
  return FirmwareList{version, line(1), line(2)};
}

std::optional<std::vector<std::uint8_t>> HexToImage(std::string_view text) {
  std::vector<std::uint8_t> image(kImageSize, 0xFF);
  bool has_data = false;
  for (const std::string_view line : SplitLines(text)) {
    if (!line.starts_with(':')) continue;
    const auto record = BytesOf(line.substr(1));
    if (record.size() < kRecordDataAt) return std::nullopt;
    if (record[kTypeAt] != kDataRecord) continue;
    if (record.size() < kRecordDataAt + record[kCountAt]) return std::nullopt;

    const std::size_t address = LoadBig<std::uint16_t>(record, kAddressAt);
    const std::size_t count = std::min<std::size_t>(record[kCountAt], kImageSize - address);
    std::copy_n(record.data() + kRecordDataAt, count, image.data() + address);
    has_data |= count > 0;
  }
  if (!has_data) return std::nullopt;
  return image;
}

std::uint16_t VersionOnPage(const InfoPage& page) {
  const auto digit = [&](std::size_t at) {
    const auto letter = static_cast<char>(page[at]);
    return HexValue({&letter, 1}).value_or(0);
  };
  const auto pair = [&](std::size_t at) { return digit(at) << 4 | digit(at + 1); };
  return static_cast<std::uint16_t>(pair(kMajorOnPage) << 8 | pair(kReleaseOnPage));
}

}  // namespace norvalib::tervalon::v1
