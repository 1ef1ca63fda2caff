#pragma once

#include <array>
#include <norvalib/doip_records.hpp>
#include <optional>

#include "base/byte_order.hpp"

// The messages of ISO 13400-2 that the device speaks. Each is one UDP datagram.

namespace norvalib::wlan {

inline constexpr std::uint16_t kDevicePort = 13400;
inline constexpr std::uint16_t kDiscoveryPort = 13401;

enum class PayloadType : std::uint16_t {
  IdentificationRequest = 0x0001,
  Announcement = 0x0004,
  RoutingRequest = 0x0005,
  RoutingResponse = 0x0006,
  PowerModeRequest = 0x4003,
  PowerModeResponse = 0x4004,
  Diagnostic = 0x8001,
  DiagnosticNegativeAck = 0x8003,
};

inline constexpr std::size_t kDoipHeaderSize = 8;
inline constexpr std::size_t kRouteSize = 4;
inline constexpr std::size_t kMaxDiagnosticData = 4100;

/// Sets a frame of the reliable channel apart from a UDS message.
inline constexpr std::array<std::uint8_t, 2> kInnerPrefix = {0xFF, 0xFF};

using ReceiveBuffer = std::array<std::uint8_t, 1500>;
using SendBuffer = std::array<std::uint8_t, kDoipHeaderSize + kRouteSize + kInnerPrefix.size() +
                                                kMaxDiagnosticData>;

/// The logical addresses of the two ends.
struct Route {
  std::uint16_t tester = 0, device = 0;
};

/// A request without a payload.
std::array<std::uint8_t, kDoipHeaderSize> EncodeRequest(PayloadType type);
std::array<std::uint8_t, 20> EncodeRoutingRequest(std::uint16_t tester);

/// Gives the part of `buffer` that it has filled. The data are at most kMaxDiagnosticData bytes.
Bytes EncodeDiagnostic(SendBuffer& buffer, Route route, Bytes data, bool inner);

// The decoders take any datagram, and are empty or false for one of another type or too short.

/// Only of an AERILYN. The two IPv4 addresses are left 0.
std::optional<DO_IP_ENTITY> DecodeAnnouncement(Bytes datagram);

bool SaysPowerIsReady(Bytes datagram);

/// The device's logical address, if it has granted the routing.
std::optional<std::uint16_t> DecodeRoutingResponse(Bytes datagram);

/// The user data, as far as they are both declared and present.
std::optional<Bytes> DecodeDiagnostic(Bytes datagram);

bool IsNegativeAck(Bytes datagram);

/// The frame behind kInnerPrefix.
std::optional<Bytes> InnerFrameOf(Bytes user_data);

}  // namespace norvalib::wlan
