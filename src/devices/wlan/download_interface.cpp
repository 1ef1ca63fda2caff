#include "devices/wlan/download_interface.hpp"

#include <bit>

#include "devices/wlan/uds_protocol.hpp"
#include "firmware/hex_file_format.hpp"
#include "firmware/release_values.hpp"

namespace norvalib::wlan {
namespace {

struct AreaLayout {
  std::uint16_t block_id;
  std::uint32_t version_address;
  std::uint32_t alignment;
};

constexpr std::array<AreaLayout, FlashAreaCount> kLayouts = {{
    {100, 0x28107, 256},
    {200, 0x7B177, 0},
    {201, 0x80000577, 0},
}};

constexpr std::array<std::uint8_t, 9> kFingerprint = {0x13, 0x07, 0x09};

}  // namespace

CDownloadInterface::CDownloadInterface(CDoIPClient& client, const ImagePaths& paths,
                                       const Limits& limits)
    : client_(client), limits_(limits) {
  for (std::size_t area = 0; area < FlashAreaCount; ++area) {
    const HexOptions options{.block_size = kLayouts[area].alignment};
    if (CHexFileFormat().LoadFile(paths[area], images_[area], options) == HexResult::Ok) continue;
    images_[area].clear();
    all_loaded_ = false;
  }
}

std::uint16_t CDownloadInterface::BlockId(FlashArea area) { return kLayouts[area].block_id; }

std::string CDownloadInterface::VersionOf(FlashArea area) const {
  const std::uint32_t address = kLayouts[area].version_address;
  for (const HexSegment& segment : images_[area]) {
    if (segment.address <= address && address < segment.End()) {
      return uds::VersionTextAt(segment.data, address - segment.address);
    }
  }
  return {};
}

std::uint32_t CDownloadInterface::SendRequest(const std::uint8_t* request, std::uint32_t length) {
  return client_.SendDiagnosticRequest(request, length, 0) ? HisOk : HisFailed;
}

std::uint32_t CDownloadInterface::ReceiveResponse(std::uint8_t* buffer, std::uint32_t& length) {
  const std::uint32_t room = length;
  for (Millis limit = limits_.uds_response;; limit = limits_.uds_pending_response) {
    length = room;
    if (client_.RecvDiagnosticResponse(buffer, length, limit.count()) != DoipMessage) {
      return HisFailed;
    }
    if (!uds::IsResponsePending({buffer, length})) return HisOk;
  }
}

void CDownloadInterface::CalculateKey(std::uint8_t* key, const std::uint8_t* seed) {
  const auto value = LoadLittle<std::uint32_t>({seed, sizeof(std::uint32_t)});
  const SeedKeyScheme scheme = WlanSecurityScheme();
  const bool unlocked = value == 0;
  const std::uint32_t result =
      unlocked ? 0 : value ^ std::rotl(value, scheme.rotation) ^ scheme.mix;
  for (const int byte : WlanKeyByteOrder()) *key++ = static_cast<std::uint8_t>(result >> 8 * byte);
}

void CDownloadInterface::GetFingerprint(std::uint8_t* buffer, std::uint32_t& length) {
  std::ranges::copy(kFingerprint, buffer);
  length = kFingerprint.size();
}

}  // namespace norvalib::wlan
