#pragma once

#include <norvalib/doip_records.hpp>
#include <span>

#include "devices/wlan/wlan_limits.hpp"
#include "platform/socket.hpp"

namespace norvalib::wlan {

/// Broadcasts on each network in turn, and blocks until the answers cease or `room` devices have
/// answered. A device that is on two networks is listed twice.
std::vector<DO_IP_ENTITY> DiscoverDevices(std::span<const LocalAddress> networks, std::size_t room,
                                          const Limits& limits);

/// Blocks until the device has told its power mode, or has failed to twice.
bool IsPowerReady(Ipv4Address device, Ipv4Address local, const Limits& limits);

}  // namespace norvalib::wlan
