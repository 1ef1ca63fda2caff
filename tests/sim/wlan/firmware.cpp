#include "sim/wlan/firmware.hpp"

#include <numeric>

#include "base/byte_order.hpp"
#include "base/text.hpp"

namespace norvalib::test {
namespace {

struct Range {
  std::uint32_t first, size;
};

AerilynImage MakeImage(const std::string& name, std::uint32_t version_address,
                       std::string_view version, std::initializer_list<Range> segments) {
  AerilynImage image{R"(Driver\Aerilyn\Firmware\Aerilyn_)" + name + ".hex", version_address};
  for (const auto [first, size] : segments) {
    for (std::uint32_t at = first; at < first + size; ++at) image.memory[at] = at % 251;
  }
  for (const std::uint8_t letter : Text(version, version.size() + 1)) {
    image.memory[version_address++] = letter;
  }
  return image;
}

std::string Line(std::uint16_t address, std::uint8_t type, const ByteList& data) {
  ByteList record = {static_cast<std::uint8_t>(data.size())};
  AppendBig<std::uint16_t>(record, address);
  record = record + ByteList{type} + data;
  record.push_back(static_cast<std::uint8_t>(-std::accumulate(record.begin(), record.end(), 0)));
  return ':' + HexBytes(record) + '\n';
}

}  // namespace

std::string AerilynImage::IntelHex() const {
  ByteList upper_half;
  AppendBig<std::uint16_t>(upper_half, version_address >> 16);
  std::string text = Line(0, 4, upper_half);
  for (auto next = memory.begin(); next != memory.end();) {
    const std::uint32_t first = next->first;
    ByteList data;
    for (; next != memory.end() && next->first == first + data.size() && data.size() < 16; ++next) {
      data.push_back(next->second);
    }
    text += Line(static_cast<std::uint16_t>(first), 0, data);
  }
  return text + Line(0, 1, {});
}

const std::array<AerilynImage, 3>& AerilynImages() {
  static const std::array images = {
      MakeImage("Application", 0x28107, "2.1A.3", {{0x28100, 1100}, {0x29000, 30}}),
      MakeImage("Parameter", 0x7B177, "P-7", {{0x7B170, 80}}),
      MakeImage("Webserver", 0x80000577, "W-12", {{0x80000570, 80}})};
  return images;
}

Memory CurrentFlash() {
  Memory flash;
  for (const AerilynImage& image : AerilynImages()) {
    flash.insert(image.memory.begin(), image.memory.end());
  }
  return flash;
}

}  // namespace norvalib::test
