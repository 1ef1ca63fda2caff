#include "devices/wlan/uds_protocol.hpp"

#include <algorithm>
#include <cstdlib>

namespace norvalib::wlan::uds {

std::string VersionTextAt(Bytes bytes, std::size_t offset) {
  constexpr std::size_t kLongest = 33;
  if (offset >= bytes.size()) return {};
  const Bytes field = bytes.subspan(offset, std::min(kLongest, bytes.size() - offset));
  return {field.begin(), std::ranges::find(field, 0)};
}

std::uint32_t VersionNumber(const std::string& text) {
  std::uint32_t version = 0;
  std::size_t field = 0;
  for (const int shift : {24, 16, 8, 0}) {
    version |= static_cast<std::uint32_t>(std::strtoul(text.c_str() + field, nullptr, 16)) << shift;
    const std::size_t dot = text.find('.', field);
    if (dot == text.npos) break;
    field = dot + 1;
  }
  return version;
}

}  // namespace norvalib::wlan::uds
