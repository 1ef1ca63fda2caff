#include "platform/socket.hpp"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <bit>
#include <climits>

#include "platform/linux/descriptor.hpp"

namespace norvalib {

std::vector<LocalAddress> ListLocalAddresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  const auto ipv4 = [](const sockaddr* any) { return std::bit_cast<sockaddr_in>(*any).sin_addr; };
  std::vector<LocalAddress> found;
  for (const ifaddrs* row = list; row; row = row->ifa_next) {
    if (!row->ifa_addr || !row->ifa_netmask || row->ifa_addr->sa_family != AF_INET) continue;
    found.push_back({ipv4(row->ifa_addr).s_addr, ipv4(row->ifa_netmask).s_addr});
  }
  freeifaddrs(list);
  return found;
}

SocketLibrary::SocketLibrary() = default;
SocketLibrary::~SocketLibrary() {}

SocketAddress::SocketAddress(Ipv4Address address, std::uint16_t port)
    : bytes_(std::bit_cast<decltype(bytes_)>(sockaddr_in{AF_INET, htons(port), {address}})) {}

Ipv4Address SocketAddress::Address() const {
  return std::bit_cast<sockaddr_in>(bytes_).sin_addr.s_addr;
}

std::uint16_t SocketAddress::Port() const {
  return ntohs(std::bit_cast<sockaddr_in>(bytes_).sin_port);
}

namespace sockets {
namespace {

int Number(Handle socket) { return static_cast<int>(socket); }

socklen_t* AsLength(int* length) { return reinterpret_cast<socklen_t*>(length); }

/// A negative length, which Windows refuses, must not turn into a huge one.
template <class Call>
int Transfer(int length, Call call) {
  if (length >= 0) return static_cast<int>(Uninterrupted(call));
  errno = EINVAL;
  return -1;
}

}  // namespace

const int kDatagram = SOCK_DGRAM, kStream = SOCK_STREAM;
const int kUdp = IPPROTO_UDP, kTcp = IPPROTO_TCP;
const int kSocketLevel = SOL_SOCKET, kReuseAddress = SO_REUSEADDR, kBroadcast = SO_BROADCAST;
const int kInterrupted = EINTR;

int LastError() { return errno; }
void SetError(int error) { errno = error; }

Handle Open(int type, int protocol) { return socket(AF_INET, type | SOCK_CLOEXEC, protocol); }
void Close(Handle socket) { close(Number(socket)); }
bool NeverBlock(Handle socket) { return fcntl(Number(socket), F_SETFL, O_NONBLOCK) == 0; }

bool Bind(Handle socket, const sockaddr* address, int length) {
  return bind(Number(socket), address, length) == 0;
}

bool Connect(Handle socket, const sockaddr* address, int length) {
  return Uninterrupted([&] { return connect(Number(socket), address, length); }) == 0;
}

bool Listen(Handle socket, int backlog) { return listen(Number(socket), backlog) == 0; }

Handle Accept(Handle socket) {
  return Uninterrupted([&] { return accept4(Number(socket), nullptr, nullptr, SOCK_CLOEXEC); });
}

bool SetOption(Handle socket, int level, int option, const void* value, int length) {
  return setsockopt(Number(socket), level, option, value, length) == 0;
}

bool GetOption(Handle socket, int level, int option, void* value, int* length) {
  return getsockopt(Number(socket), level, option, value, AsLength(length)) == 0;
}

bool Await(Handle socket, Readiness readiness, Millis limit) {
  if (socket == kInvalid) return true;
  pollfd wanted{Number(socket), readiness == Readiness::Read ? short{POLLIN} : short{POLLOUT}};
  const Deadline deadline(limit);
  const auto remaining = [&] {
    return std::min<Millis::rep>(deadline.Remaining().count(), INT_MAX);
  };
  return Uninterrupted([&] { return poll(&wanted, 1, static_cast<int>(remaining())); }) != 0;
}

int Send(Handle socket, const void* buffer, int length, int flags) {
  return SendTo(socket, buffer, length, flags, nullptr, 0);
}

int SendTo(Handle socket, const void* buffer, int length, int flags, const sockaddr* to,
           int to_length) {
  return Transfer(length, [&] {
    return sendto(Number(socket), buffer, length, flags | MSG_NOSIGNAL, to, to_length);
  });
}

int Receive(Handle socket, void* buffer, int length, int flags) {
  return ReceiveFrom(socket, buffer, length, flags, nullptr, nullptr);
}

int ReceiveFrom(Handle socket, void* buffer, int length, int flags, sockaddr* from,
                int* from_length) {
  return Transfer(length, [&] {
    return recvfrom(Number(socket), buffer, length, flags, from, AsLength(from_length));
  });
}

}  // namespace sockets
}  // namespace norvalib
