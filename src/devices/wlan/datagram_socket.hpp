#pragma once

#include <norvalib/socket_blocking.hpp>

#include "devices/wlan/doip_protocol.hpp"
#include "platform/socket.hpp"

namespace norvalib::wlan {

/// A UDP socket, in the types of this layer. One thread may send while another receives.
class DatagramSocket final : private CSocketBlocking {
 public:
  DatagramSocket() = default;
  DatagramSocket(const DatagramSocket&) = delete;
  DatagramSocket& operator=(const DatagramSocket&) = delete;

  /// These two leave it closed on failure.
  bool OpenToDevice(Ipv4Address device, Ipv4Address local);
  bool OpenForDiscovery(Ipv4Address local);

  using CSocketBlocking::Close;
  bool IsOpen() const { return socket_ != sockets::kInvalid; }

  bool Write(Bytes datagram);
  bool Broadcast(Bytes datagram, Ipv4Address to);

  /// Blocks for a datagram, and gives the part of `buffer` that holds it. Empty when none came.
  Bytes Read(ReceiveBuffer& buffer, Millis limit, SocketAddress* sender = nullptr);

 private:
  bool Open(Ipv4Address local, std::uint16_t port);
};

}  // namespace norvalib::wlan
