#include "platform/socket.hpp"

#include "platform/win32/windows.hpp"

// The second needs the first.
// clang-format off
#include <winsock2.h>
#include <iphlpapi.h>
// clang-format on

#include <bit>
#include <climits>

namespace norvalib {

std::vector<LocalAddress> ListLocalAddresses() {
  ULONG size = 0;
  if (GetIpAddrTable(nullptr, &size, FALSE) != ERROR_INSUFFICIENT_BUFFER) return {};
  std::vector<DWORD> memory(size / sizeof(DWORD) + 1);
  auto* const table = reinterpret_cast<MIB_IPADDRTABLE*>(memory.data());
  if (GetIpAddrTable(table, &size, FALSE) != NO_ERROR) return {};

  const MIB_IPADDRROW* const rows = table->table;
  std::vector<LocalAddress> found;
  for (DWORD i = 0; i < table->dwNumEntries; ++i) found.push_back({rows[i].dwAddr, rows[i].dwMask});
  return found;
}

SocketLibrary::SocketLibrary() {
  WSADATA unused;
  started_ = WSAStartup(MAKEWORD(1, 1), &unused) == 0;
}

SocketLibrary::~SocketLibrary() {
  if (started_) WSACleanup();
}

SocketAddress::SocketAddress(Ipv4Address address, std::uint16_t port) {
  sockaddr_in native{AF_INET, htons(port)};
  native.sin_addr.s_addr = address;
  bytes_ = std::bit_cast<decltype(bytes_)>(native);
}

Ipv4Address SocketAddress::Address() const {
  return std::bit_cast<sockaddr_in>(bytes_).sin_addr.s_addr;
}

std::uint16_t SocketAddress::Port() const {
  return ntohs(std::bit_cast<sockaddr_in>(bytes_).sin_port);
}

namespace sockets {

static_assert(kInvalid == INVALID_SOCKET);

const int kDatagram = SOCK_DGRAM, kStream = SOCK_STREAM;
const int kUdp = IPPROTO_UDP, kTcp = IPPROTO_TCP;
const int kSocketLevel = SOL_SOCKET, kReuseAddress = SO_REUSEADDR, kBroadcast = SO_BROADCAST;
const int kInterrupted = WSAEINTR;

int LastError() { return WSAGetLastError(); }
void SetError(int error) { WSASetLastError(error); }

Handle Open(int type, int protocol) { return socket(AF_INET, type, protocol); }
void Close(Handle socket) { closesocket(socket); }

bool NeverBlock(Handle socket) {
  u_long on = 1;
  return ioctlsocket(socket, FIONBIO, &on) == 0;
}

bool Bind(Handle socket, const sockaddr* address, int length) {
  return bind(socket, address, length) == 0;
}

bool Connect(Handle socket, const sockaddr* address, int length) {
  return connect(socket, address, length) == 0;
}

bool Listen(Handle socket, int backlog) { return listen(socket, backlog) == 0; }
Handle Accept(Handle socket) { return accept(socket, nullptr, nullptr); }

bool SetOption(Handle socket, int level, int option, const void* value, int length) {
  return setsockopt(socket, level, option, static_cast<const char*>(value), length) == 0;
}

bool GetOption(Handle socket, int level, int option, void* value, int* length) {
  return getsockopt(socket, level, option, static_cast<char*>(value), length) == 0;
}

bool Await(Handle socket, Readiness readiness, Millis limit) {
  fd_set only{1, {socket}};
  const auto ms = static_cast<long>(std::clamp<Millis::rep>(limit.count(), 0, LONG_MAX));
  timeval time{ms / 1000, ms % 1000 * 1000};
  const bool reads = readiness == Readiness::Read;
  return select(0, reads ? &only : nullptr, reads ? nullptr : &only, nullptr, &time) != 0;
}

int Send(Handle socket, const void* buffer, int length, int flags) {
  return send(socket, static_cast<const char*>(buffer), length, flags);
}

int SendTo(Handle socket, const void* buffer, int length, int flags, const sockaddr* to,
           int to_length) {
  return sendto(socket, static_cast<const char*>(buffer), length, flags, to, to_length);
}

int Receive(Handle socket, void* buffer, int length, int flags) {
  return recv(socket, static_cast<char*>(buffer), length, flags);
}

int ReceiveFrom(Handle socket, void* buffer, int length, int flags, sockaddr* from,
                int* from_length) {
  return recvfrom(socket, static_cast<char*>(buffer), length, flags, from, from_length);
}

}  // namespace sockets
}  // namespace norvalib
