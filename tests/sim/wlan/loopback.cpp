#include "sim/wlan/loopback.hpp"

#include <bit>
#include <stdexcept>
#include <string>

#include "base/random.hpp"
#include "support/patience.hpp"

namespace norvalib::test {
namespace {

Ipv4Address Dotted(std::array<std::uint8_t, 4> bytes) { return std::bit_cast<Ipv4Address>(bytes); }

}  // namespace

ByteList Hex(std::string_view digits) {
  std::string packed(digits);
  std::erase(packed, ' ');
  ByteList bytes;
  for (std::size_t i = 0; i < packed.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(packed.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

ByteList Text(std::string_view letters, std::size_t padded_size) {
  ByteList bytes(letters.begin(), letters.end());
  bytes.resize(padded_size);
  return bytes;
}

ByteList operator+(ByteList left, const ByteList& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

UdpPort::UdpPort(Ipv4Address address, std::uint16_t port)
    : bound_(sockets::Bind(socket_, SocketAddress(address, port).Native(), SocketAddress::kSize)) {
  sockets::NeverBlock(socket_);
}

void UdpPort::Send(const ByteList& bytes, SocketAddress to) const {
  sockets::SendTo(socket_, bytes.data(), static_cast<int>(bytes.size()), 0, to.Native(),
                  SocketAddress::kSize);
}

std::optional<UdpPort::Datagram> UdpPort::Receive(Millis limit) const {
  if (!sockets::Await(socket_, sockets::Readiness::Read, limit)) return std::nullopt;
  std::array<std::uint8_t, 8192> buffer;
  SocketAddress sender;
  int sender_size = SocketAddress::kSize;
  const int size =
      sockets::ReceiveFrom(socket_, buffer.data(), buffer.size(), 0, sender.Native(), &sender_size);
  if (size < 0) return std::nullopt;
  return Datagram{{buffer.data(), buffer.data() + size}, sender};
}

LoopbackNetwork::LoopbackNetwork() {
  constexpr std::uint16_t kClaimPort = 13399;
  const auto claim = [&] {
    x_ = static_cast<std::uint8_t>(RandomInRange(16, 254));
    y_ = static_cast<std::uint8_t>(RandomInRange(0, 255));
    return claim_.emplace(Node(1), kClaimPort).IsBound();
  };
  if (!WaitUntil(claim, 2 * kPatience, 50ms)) throw std::runtime_error("loopback is in use");
}

Ipv4Address LoopbackNetwork::Node(std::uint8_t number) const {
  return kHasOneAddress ? Dotted({127, 0, 0, 1}) : Dotted({127, x_, y_, number});
}

LocalAddress LoopbackNetwork::Host() const {
  return {Node(1), Dotted({255, 255, 255, kHasOneAddress ? 255 : 0})};
}

}  // namespace norvalib::test
