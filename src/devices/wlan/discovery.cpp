#include "devices/wlan/discovery.hpp"

#include "devices/wlan/datagram_socket.hpp"

namespace norvalib::wlan {
namespace {

constexpr int kPowerModeTries = 2;

/// Steady traffic to the discovery port must not hold the search, and every command, for ever.
constexpr Millis kLongestCollection = 5s;

void DiscoverOn(LocalAddress network, std::size_t room, const Limits& limits,
                std::vector<DO_IP_ENTITY>& found) {
  DatagramSocket socket;
  if (!socket.OpenForDiscovery(network.address) ||
      !socket.Broadcast(EncodeRequest(PayloadType::IdentificationRequest), network.Broadcast())) {
    return;
  }
  const Deadline deadline(limits.first_announcement + kLongestCollection);
  ReceiveBuffer buffer;
  for (Millis wait = limits.first_announcement; found.size() < room && !deadline.Passed();
       wait = limits.next_announcement) {
    SocketAddress sender;
    const Bytes datagram = socket.Read(buffer, wait, &sender);
    if (datagram.empty()) return;
    if (auto entity = DecodeAnnouncement(datagram)) {
      entity->device_address = sender.Address();
      entity->local_address = network.address;
      found.push_back(*entity);
    }
  }
}

}  // namespace

std::vector<DO_IP_ENTITY> DiscoverDevices(std::span<const LocalAddress> networks, std::size_t room,
                                          const Limits& limits) {
  std::vector<DO_IP_ENTITY> found;
  for (const LocalAddress& network : networks) {
    if (found.size() < room) DiscoverOn(network, room, limits, found);
  }
  return found;
}

bool IsPowerReady(Ipv4Address device, Ipv4Address local, const Limits& limits) {
  DatagramSocket socket;
  if (!socket.OpenToDevice(device, local)) return false;
  ReceiveBuffer buffer;
  for (int tries = 0; tries < kPowerModeTries; ++tries) {
    socket.Write(EncodeRequest(PayloadType::PowerModeRequest));
    const Bytes answer = socket.Read(buffer, limits.power_mode);
    if (!answer.empty()) return SaysPowerIsReady(answer);
  }
  return false;
}

}  // namespace norvalib::wlan
