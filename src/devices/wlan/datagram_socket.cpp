#include "devices/wlan/datagram_socket.hpp"

#include <algorithm>
#include <climits>

namespace norvalib::wlan {
namespace {

constexpr std::uint16_t kAnyPort = 0;
constexpr int kSendLimitMs = 500;
constexpr int kBroadcastLimitMs = 1000;
constexpr Millis kPauseAfterError = 10ms;

}  // namespace

bool DatagramSocket::Open(Ipv4Address local, std::uint16_t port) {
  if (!CreateEx(port, sockets::kDatagram, local, sockets::kUdp)) return false;
  // An ICMP error wakes the receiver, but a sender may take it first and leave nothing to receive.
  sockets::NeverBlock(socket_);
  return true;
}

bool DatagramSocket::OpenToDevice(Ipv4Address device, Ipv4Address local) {
  SocketAddress peer(device, kDevicePort);
  if (Open(local, kAnyPort) && !Connect(peer.Native(), SocketAddress::kSize, 0)) Close();
  return IsOpen();
}

bool DatagramSocket::OpenForDiscovery(Ipv4Address local) {
  if (!Open(local, kDiscoveryPort)) return false;
  const int on = 1;
  SetSockOpt(sockets::kBroadcast, &on, sizeof on, sockets::kSocketLevel);
  return true;
}

bool DatagramSocket::Write(Bytes datagram) {
  const auto size = static_cast<int>(datagram.size());
  return Send(datagram.data(), size, 0, kSendLimitMs) == size;
}

bool DatagramSocket::Broadcast(Bytes datagram, Ipv4Address to) {
  const auto size = static_cast<int>(datagram.size());
  return SendTo(datagram.data(), size, SocketAddress(to, kDevicePort).Native(),
                SocketAddress::kSize, 0, kBroadcastLimitMs) == size;
}

Bytes DatagramSocket::Read(ReceiveBuffer& buffer, Millis limit, SocketAddress* sender) {
  const auto room = static_cast<int>(buffer.size());
  const auto timeout = static_cast<int>(std::min<Millis::rep>(limit.count(), INT_MAX));
  int sender_size = SocketAddress::kSize;
  const int size =
      sender ? ReceiveFrom(buffer.data(), room, sender->Native(), &sender_size, 0, timeout)
             : Receive(buffer.data(), room, 0, timeout);
  if (size >= 0) return Bytes(buffer).first(size);

  // A closed port answers each datagram with an error at once, and the callers' loops would spin.
  if (sockets::LastError() != sockets::kInterrupted) SleepFor(std::min(limit, kPauseAfterError));
  return {};
}

}  // namespace norvalib::wlan
