#pragma once

#include <norvalib/exported_class.hpp>

#include <cstdint>

struct sockaddr;

/// An IPv4 socket whose transfers wait for at most `timeout` ms. It holds no lock, and on Windows
/// it expects the program to have called WSAStartup.
///
/// Setting up gives 1 or 0, and a transfer the number of bytes or -1. The reason for a failure is
/// in WSAGetLastError or errno, where WSAEINTR or EINTR stands for a time-out. Ports are in host
/// order, addresses in network order.
class NORVALIB_CLASS CSocketBlocking {
 public:
  CSocketBlocking();

  /// A copy names the same socket, and each of the two closes it.
  CSocketBlocking(const CSocketBlocking& other);
  CSocketBlocking& operator=(const CSocketBlocking& other);

  virtual ~CSocketBlocking();

  /// These two make a socket with address reuse and bind it, by Bind and by BindEx.
  virtual int Create(unsigned int port, int type, const char* address, int protocol);
  virtual int CreateEx(unsigned int port, int type, unsigned long address, int protocol);

  virtual void Close();

  virtual int Bind(const sockaddr* address, int length);

  /// To every local address, whatever the text says.
  virtual int Bind(unsigned int port, const char* address);
  virtual int BindEx(unsigned int port, unsigned long address);

  /// The time-out is not used.
  virtual int Connect(const sockaddr* address, int length, int timeout);

  virtual int SetSockOpt(int option, const void* value, int length, int level);
  virtual int GetSockOpt(int option, void* value, int* length, int level);

  virtual int Send(const void* buffer, int length, int flags, int timeout);
  virtual int Receive(void* buffer, int length, int flags, int timeout);

  /// Discards what has been received, and gives 0. Times out when nothing comes within 1 ms.
  virtual int Flush();

  virtual int ReceiveFrom(void* buffer, int length, sockaddr* from, int* from_length, int flags,
                          int timeout);
  virtual int SendTo(const void* buffer, int length, sockaddr* to, int to_length, int flags,
                     int timeout);

  virtual int Listen(int backlog);

  /// 1, 0, or -1 for a time-out. The object becomes the new connection, and leaves the listening
  /// socket open: keep a copy in order to accept again or to close it.
  virtual int Accept(int timeout);

 protected:
  /// A SOCKET or a file descriptor; all ones when there is none.
  std::uintptr_t socket_;

 private:
  bool OpenReusable(int type, int protocol);
  int KeepIfBound(int bound);
};
