#include "devices/wlan/doip_link.hpp"

namespace norvalib::wlan {
namespace {

constexpr Millis kQuietTime = 10ms;

/// A device that relays a busy bus may never fall quiet.
constexpr Millis kLongestDrain = 1s;

}  // namespace

bool DoipLink::Open(Ipv4Address device, Ipv4Address local, Route route) {
  const std::scoped_lock locks(send_lock_, receive_lock_);
  route_ = route;
  return socket_.OpenToDevice(device, local);
}

void DoipLink::Close() {
  const std::scoped_lock locks(send_lock_, receive_lock_);
  socket_.Close();
}

bool DoipLink::ActivateRouting(Millis limit) {
  const std::scoped_lock locks(send_lock_, receive_lock_);
  if (!socket_.IsOpen()) return false;
  ReceiveBuffer buffer;
  const Deadline drained(kLongestDrain);
  while (!socket_.Read(buffer, kQuietTime).empty() && !drained.Passed()) {
  }
  if (!socket_.Write(EncodeRoutingRequest(route_.tester))) return false;
  const auto device = DecodeRoutingResponse(socket_.Read(buffer, limit));
  if (device) route_.device = *device;
  return device.has_value();
}

bool DoipLink::SendDiagnostic(Bytes data, bool inner) {
  if (data.size() > kMaxDiagnosticData) return false;
  SendBuffer buffer;
  const std::lock_guard lock(send_lock_);
  return socket_.IsOpen() && socket_.Write(EncodeDiagnostic(buffer, route_, data, inner));
}

Bytes DoipLink::Receive(ReceiveBuffer& buffer, Millis limit) {
  const std::lock_guard lock(receive_lock_);
  return socket_.IsOpen() ? socket_.Read(buffer, limit) : Bytes();
}

}  // namespace norvalib::wlan
