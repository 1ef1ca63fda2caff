#include "devices/wlan/doip_protocol.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace norvalib::wlan {
namespace {

constexpr std::uint16_t kVersionAndInverse = 0x01FE;
constexpr std::size_t kTypeAt = 2, kLengthAt = 4;

constexpr std::uint8_t kPowerReady = 0x01;
constexpr std::uint8_t kRoutingGranted = 0x10;
constexpr std::string_view kVinOfOurs = "Aerilyn";

static_assert(sizeof(DO_IP_ENTITY) == 44);

void StoreHeader(MutableBytes datagram, PayloadType type) {
  StoreBig<std::uint16_t>(datagram, 0, kVersionAndInverse);
  StoreBig<std::uint16_t>(datagram, kTypeAt, static_cast<std::uint16_t>(type));
  StoreBig<std::uint32_t>(datagram, kLengthAt, datagram.size() - kDoipHeaderSize);
}

/// All that follows the header of a datagram of that type, whatever length it declares.
std::optional<Bytes> PayloadOf(Bytes datagram, PayloadType type) {
  if (datagram.size() < kDoipHeaderSize || LoadBig<std::uint16_t>(datagram) != kVersionAndInverse ||
      PayloadType{LoadBig<std::uint16_t>(datagram, kTypeAt)} != type) {
    return std::nullopt;
  }
  return datagram.subspan(kDoipHeaderSize);
}

std::size_t DeclaredLength(Bytes datagram) { return LoadBig<std::uint32_t>(datagram, kLengthAt); }

}  // namespace

std::array<std::uint8_t, kDoipHeaderSize> EncodeRequest(PayloadType type) {
  std::array<std::uint8_t, kDoipHeaderSize> datagram{};
  StoreHeader(datagram, type);
  return datagram;
}

std::array<std::uint8_t, 20> EncodeRoutingRequest(std::uint16_t tester) {
  std::array<std::uint8_t, 20> datagram{};
  StoreHeader(datagram, PayloadType::RoutingRequest);
  StoreBig<std::uint16_t>(datagram, kDoipHeaderSize, tester);
  return datagram;
}

Bytes EncodeDiagnostic(SendBuffer& buffer, Route route, Bytes data, bool inner) {
  StoreBig<std::uint16_t>(buffer, kDoipHeaderSize, route.tester);
  StoreBig<std::uint16_t>(buffer, kDoipHeaderSize + sizeof route.tester, route.device);
  std::uint8_t* end = buffer.data() + kDoipHeaderSize + kRouteSize;
  if (inner) end = std::ranges::copy(kInnerPrefix, end).out;
  const MutableBytes datagram(buffer.data(), std::ranges::copy(data, end).out);
  StoreHeader(datagram, PayloadType::Diagnostic);
  return datagram;
}

std::optional<DO_IP_ENTITY> DecodeAnnouncement(Bytes datagram) {
  constexpr std::size_t kLogicalAddressAt = 17, kEidAt = 19, kGidAt = 25, kActionAt = 31;
  constexpr std::size_t kSyncStatusAt = 32;

  const auto payload = PayloadOf(datagram, PayloadType::Announcement);
  if (!payload) return std::nullopt;
  const std::size_t length = DeclaredLength(datagram);
  if (length <= kActionAt || length > payload->size()) return std::nullopt;
  const std::uint8_t* const bytes = payload->data();
  if (!std::equal(kVinOfOurs.begin(), kVinOfOurs.end(), bytes)) return std::nullopt;

  DO_IP_ENTITY entity{.further_action = bytes[kActionAt]};
  if (length > kSyncStatusAt) entity.sync_status = bytes[kSyncStatusAt];
  std::memcpy(entity.vin, bytes, sizeof entity.vin);
  std::memcpy(&entity.logical_address, bytes + kLogicalAddressAt, sizeof entity.logical_address);
  std::memcpy(entity.eid, bytes + kEidAt, sizeof entity.eid);
  std::memcpy(entity.gid, bytes + kGidAt, sizeof entity.gid);
  return entity;
}

bool SaysPowerIsReady(Bytes datagram) {
  const auto payload = PayloadOf(datagram, PayloadType::PowerModeResponse);
  return payload && !payload->empty() && payload->front() == kPowerReady;
}

std::optional<std::uint16_t> DecodeRoutingResponse(Bytes datagram) {
  constexpr std::size_t kDeviceAt = 2, kCodeAt = 4;
  const auto payload = PayloadOf(datagram, PayloadType::RoutingResponse);
  if (!payload || payload->size() <= kCodeAt || (*payload)[kCodeAt] != kRoutingGranted) {
    return std::nullopt;
  }
  return LoadBig<std::uint16_t>(*payload, kDeviceAt);
}

std::optional<Bytes> DecodeDiagnostic(Bytes datagram) {
  const auto payload = PayloadOf(datagram, PayloadType::Diagnostic);
  if (!payload) return std::nullopt;
  const std::size_t length = std::min(DeclaredLength(datagram), payload->size());
  if (length < kRouteSize) return std::nullopt;
  return payload->first(length).subspan(kRouteSize);
}

bool IsNegativeAck(Bytes datagram) {
  return PayloadOf(datagram, PayloadType::DiagnosticNegativeAck).has_value();
}

std::optional<Bytes> InnerFrameOf(Bytes user_data) {
  if (user_data.size() < kInnerPrefix.size() ||
      !std::ranges::equal(user_data.first(kInnerPrefix.size()), kInnerPrefix)) {
    return std::nullopt;
  }
  return user_data.subspan(kInnerPrefix.size());
}

}  // namespace norvalib::wlan
