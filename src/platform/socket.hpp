#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "platform/clock.hpp"

struct sockaddr;

namespace norvalib {

/// In network byte order.
using Ipv4Address = std::uint32_t;

struct LocalAddress {
  Ipv4Address address = 0;
  Ipv4Address mask = 0;

  Ipv4Address Broadcast() const { return address | ~mask; }
};

/// Those of this machine, loopback included, in the system's order. None on failure.
std::vector<LocalAddress> ListLocalAddresses();

/// Windows has sockets only while the process holds one of these.
class SocketLibrary {
 public:
  SocketLibrary();
  SocketLibrary(const SocketLibrary&) = delete;
  SocketLibrary& operator=(const SocketLibrary&) = delete;
  ~SocketLibrary();

 private:
  [[maybe_unused]] bool started_ = false;
};

/// An IPv4 address and a port, as the system's calls take and give them.
class SocketAddress {
 public:
  static constexpr int kSize = 16;

  SocketAddress() = default;
  SocketAddress(Ipv4Address address, std::uint16_t port);

  Ipv4Address Address() const;
  std::uint16_t Port() const;

  sockaddr* Native() { return reinterpret_cast<sockaddr*>(bytes_.data()); }

 private:
  alignas(std::uint32_t) std::array<std::uint8_t, kSize> bytes_{};
};

}  // namespace norvalib

/// The system's IPv4 sockets. Types, options and flags are the system's own numbers, because
/// applications pass them in. A failure gives false, -1 or kInvalid, and sets LastError.
namespace norvalib::sockets {

using Handle = std::uintptr_t;
inline constexpr Handle kInvalid = ~Handle{0};

extern const int kDatagram, kStream;
extern const int kUdp, kTcp;
extern const int kSocketLevel, kReuseAddress, kBroadcast;

/// The error WSAEINTR or EINTR. No call here fails with it, so it is free to stand for a time-out.
extern const int kInterrupted;

/// Of the calling thread.
int LastError();
void SetError(int error);

Handle Open(int type, int protocol);
void Close(Handle socket);

/// From now on a call that would block fails instead.
bool NeverBlock(Handle socket);

bool Bind(Handle socket, const sockaddr* address, int length);
bool Connect(Handle socket, const sockaddr* address, int length);
bool Listen(Handle socket, int backlog);
Handle Accept(Handle socket);

bool SetOption(Handle socket, int level, int option, const void* value, int length);
bool GetOption(Handle socket, int level, int option, void* value, int* length);

enum class Readiness { Read, Write };

/// Blocks until the socket is ready or the time is up (false). True also for a socket that is in
/// error or invalid, so that the call which follows reports why.
bool Await(Handle socket, Readiness readiness, Millis limit);

/// These four give the number of bytes.
int Send(Handle socket, const void* buffer, int length, int flags);
int SendTo(Handle socket, const void* buffer, int length, int flags, const sockaddr* to,
           int to_length);
int Receive(Handle socket, void* buffer, int length, int flags);
int ReceiveFrom(Handle socket, void* buffer, int length, int flags, sockaddr* from,
                int* from_length);

}  // namespace norvalib::sockets
