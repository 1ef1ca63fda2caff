#include <norvalib/socket_blocking.hpp>

#include "platform/socket.hpp"

using namespace norvalib;
using sockets::Readiness;

namespace {

constexpr int kTimedOut = -1;
constexpr Ipv4Address kEveryAddress = 0;
constexpr int kFlushWaitMs = 1;
constexpr int kFlushChunk = 1500;

bool Ready(sockets::Handle socket, Readiness readiness, int timeout) {
  if (sockets::Await(socket, readiness, Millis(timeout))) return true;
  sockets::SetError(sockets::kInterrupted);
  return false;
}

}  // namespace

CSocketBlocking::CSocketBlocking() : socket_(sockets::kInvalid) {}
CSocketBlocking::CSocketBlocking(const CSocketBlocking&) = default;
CSocketBlocking& CSocketBlocking::operator=(const CSocketBlocking&) = default;
CSocketBlocking::~CSocketBlocking() { CSocketBlocking::Close(); }

int CSocketBlocking::Create(unsigned int port, int type, const char* address, int protocol) {
  return OpenReusable(type, protocol) ? KeepIfBound(Bind(port, address)) : 0;
}

int CSocketBlocking::CreateEx(unsigned int port, int type, unsigned long address, int protocol) {
  return OpenReusable(type, protocol) ? KeepIfBound(BindEx(port, address)) : 0;
}

bool CSocketBlocking::OpenReusable(int type, int protocol) {
  socket_ = sockets::Open(type, protocol);
  if (socket_ == sockets::kInvalid) return false;
  const int on = 1;
  SetSockOpt(sockets::kReuseAddress, &on, sizeof on, sockets::kSocketLevel);
  return true;
}

int CSocketBlocking::KeepIfBound(int bound) {
  if (bound) return 1;
  const int error = sockets::LastError();
  Close();
  sockets::SetError(error);
  return 0;
}

void CSocketBlocking::Close() {
  if (socket_ != sockets::kInvalid) sockets::Close(socket_);
  socket_ = sockets::kInvalid;
}

int CSocketBlocking::Bind(const sockaddr* address, int length) {
  return sockets::Bind(socket_, address, length);
}

int CSocketBlocking::Bind(unsigned int port, const char*) {
  return Bind(SocketAddress(kEveryAddress, port).Native(), SocketAddress::kSize);
}

int CSocketBlocking::BindEx(unsigned int port, unsigned long address) {
  return Bind(SocketAddress(address, port).Native(), SocketAddress::kSize);
}

int CSocketBlocking::Connect(const sockaddr* address, int length, int) {
  return sockets::Connect(socket_, address, length);
}

int CSocketBlocking::SetSockOpt(int option, const void* value, int length, int level) {
  return sockets::SetOption(socket_, level, option, value, length);
}

int CSocketBlocking::GetSockOpt(int option, void* value, int* length, int level) {
  return sockets::GetOption(socket_, level, option, value, length);
}

int CSocketBlocking::Send(const void* buffer, int length, int flags, int timeout) {
  if (!Ready(socket_, Readiness::Write, timeout)) return kTimedOut;
  return sockets::Send(socket_, buffer, length, flags);
}

int CSocketBlocking::Receive(void* buffer, int length, int flags, int timeout) {
  if (!Ready(socket_, Readiness::Read, timeout)) return kTimedOut;
  return sockets::Receive(socket_, buffer, length, flags);
}

int CSocketBlocking::Flush() {
  if (!Ready(socket_, Readiness::Read, kFlushWaitMs)) return kTimedOut;
  std::array<std::uint8_t, kFlushChunk> discarded;
  while (sockets::Receive(socket_, discarded.data(), kFlushChunk, 0) > 0 &&
         sockets::Await(socket_, Readiness::Read, 0ms)) {
  }
  return 0;
}

int CSocketBlocking::ReceiveFrom(void* buffer, int length, sockaddr* from, int* from_length,
                                 int flags, int timeout) {
  if (!Ready(socket_, Readiness::Read, timeout)) return kTimedOut;
  return sockets::ReceiveFrom(socket_, buffer, length, flags, from, from_length);
}

int CSocketBlocking::SendTo(const void* buffer, int length, sockaddr* to, int to_length, int flags,
                            int timeout) {
  if (!Ready(socket_, Readiness::Write, timeout)) return kTimedOut;
  return sockets::SendTo(socket_, buffer, length, flags, to, to_length);
}

int CSocketBlocking::Listen(int backlog) { return sockets::Listen(socket_, backlog); }

int CSocketBlocking::Accept(int timeout) {
  if (!Ready(socket_, Readiness::Read, timeout)) return kTimedOut;
  const sockets::Handle connection = sockets::Accept(socket_);
  if (connection == sockets::kInvalid) return 0;
  socket_ = connection;
  return 1;
}
