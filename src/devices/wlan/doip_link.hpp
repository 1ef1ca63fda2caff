#pragma once

#include <mutex>

#include "devices/wlan/datagram_socket.hpp"

namespace norvalib::wlan {

/// The socket to one device, and the logical addresses that are used on it. Thread-safe; while it
/// is closed every transfer fails at once.
class DoipLink {
 public:
  bool Open(Ipv4Address device, Ipv4Address local, Route route);
  void Close();

  /// Discards what has been received, asks for the routing and blocks for the answer.
  bool ActivateRouting(Millis limit);

  bool SendDiagnostic(Bytes data, bool inner);

  /// As DatagramSocket::Read.
  Bytes Receive(ReceiveBuffer& buffer, Millis limit);

 private:
  std::mutex send_lock_;
  std::mutex receive_lock_;
  DatagramSocket socket_;
  Route route_;
};

}  // namespace norvalib::wlan
