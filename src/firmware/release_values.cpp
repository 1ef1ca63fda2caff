#include "firmware/release_values.hpp"

#include "base/byte_order.hpp"
#include "base/settings.hpp"
#include "firmware/file_crc.hpp"

namespace norvalib {
namespace {

SeedKeyScheme ReadScheme(const std::string& name) {
  return {ReadSetting(name + "KeyMix"), static_cast<int>(ReadSetting(name + "KeyRotation") % 32)};
}

}  // namespace

std::uint32_t ExpectedFirmwareChecksum(const std::string& file) {
  const auto key = RegKey::Open(AppendVersionKey(kProductKey) + "\\FirmwareChecksums");
  return key.QueryDword(file).value_or(0);
}

Result CheckFirmwareFile(const std::string& install_path, const std::string& file) {
  const auto checksum = FileCrc32(install_path + file);
  if (!checksum) return ErrFileOpen;
  return *checksum == ExpectedFirmwareChecksum(file) ? CanOk : ErrFirmwareUnsupported;
}

SeedKeyScheme TervalonLoaderScheme() { return ReadScheme("Tervalon"); }

SeedKeyScheme WlanSecurityScheme() { return ReadScheme("Wlan"); }

std::array<std::uint8_t, 4> WlanKeyByteOrder() {
  constexpr std::uint32_t kLowestFirst = 0x00010203;
  constexpr std::uint32_t kValidBits = 0x03030303;
  std::array<std::uint8_t, 4> order{};
  StoreBig<std::uint32_t>(order, 0, ReadSetting("WlanKeyByteOrder", kLowestFirst) & kValidBits);
  return order;
}

}  // namespace norvalib
