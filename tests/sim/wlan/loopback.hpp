#pragma once

#include <optional>
#include <string_view>

#include "platform/socket.hpp"
#include "support/system.hpp"

namespace norvalib::test {

using ByteList = std::vector<std::uint8_t>;

/// From pairs of hexadecimal digits, between which spaces may stand.
ByteList Hex(std::string_view digits);
ByteList Text(std::string_view letters, std::size_t padded_size);
ByteList operator+(ByteList left, const ByteList& right);

/// A bound UDP socket that shares its port with nobody.
class UdpPort {
 public:
  struct Datagram {
    ByteList bytes;
    SocketAddress sender;
  };

  UdpPort(Ipv4Address address, std::uint16_t port);
  UdpPort(const UdpPort&) = delete;
  UdpPort& operator=(const UdpPort&) = delete;
  ~UdpPort() { sockets::Close(socket_); }

  bool IsBound() const { return bound_; }
  void Send(const ByteList& bytes, SocketAddress to) const;
  std::optional<Datagram> Receive(Millis limit) const;

 private:
  const SocketLibrary library_;
  const sockets::Handle socket_ = sockets::Open(sockets::kDatagram, sockets::kUdp);
  bool bound_;
};

/// A network 127.x.y.0/24 that no other test uses meanwhile, so that fixed ports do not collide.
class LoopbackNetwork {
 public:
  /// Wine binds a UDP socket to all addresses when it is given any other than 127.0.0.1. So on
  /// Windows every node has that one address, and the constructor blocks until it is free.
  static constexpr bool kHasOneAddress = kOnWindows;

  LoopbackNetwork();

  Ipv4Address Node(std::uint8_t number) const;
  Ipv4Address Broadcast() const { return Node(255); }

  /// The library's own place in it.
  LocalAddress Host() const;

 private:
  std::uint8_t x_ = 0, y_ = 0;
  std::optional<UdpPort> claim_;
};

}  // namespace norvalib::test
