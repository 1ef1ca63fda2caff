#include "devices/wlan/can_queues.hpp"
#include "devices/wlan/doip_protocol.hpp"
#include "devices/wlan/mailbox_protocol.hpp"
#include "devices/wlan/reliable_channel.hpp"
#include "devices/wlan/uds_protocol.hpp"

using namespace norvalib;
using namespace norvalib::wlan;

namespace {

template <class... Record>
void DecodeAs(Bytes answer, Record... records) {
  (DecodeAnswer(answer, records), ...);
}

void DecodePayload(Bytes payload) {
  DecodeDeviceReport(payload);
  CanQueues queues;
  queues.AddReceived(CanQueues::Source::Log, ReceivedRecords(payload));
  queues.AddReceived(CanQueues::Source::Log, LoggedRecords(payload));
  for (__SELVARA_CAN record; queues.TakeReceived(CanQueues::Source::Log, record);) {
    FromLoggedRecord(record);
  }

  SaysSuccess(payload);
  std::array<std::uint8_t, kMaxEepromPiece> eeprom;
  DecodeEeprom(payload, eeprom);
  DecodeAs(payload, __SELVARA_GET_CAN_PARAMETER_RES{}, st_wlanconf{}, st_wififilter{},
           st_wifilogging{});
}

}  // namespace

/// The input is one datagram from the device.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes datagram(data, size);
  DecodeAnnouncement(datagram);
  SaysPowerIsReady(datagram);
  DecodeRoutingResponse(datagram);
  IsNegativeAck(datagram);

  const Bytes message = DecodeDiagnostic(datagram).value_or(Bytes());
  uds::IsResponsePending(message);
  uds::VersionNumber(uds::VersionTextAt(message, uds::kFirstVersionAt));

  const Bytes frame = InnerFrameOf(message).value_or(Bytes());
  ReliableChannel channel(0ms);
  channel.Store(frame);
  channel.TakeStored();
  if (const auto decoded = DecodeInnerFrame(frame)) DecodePayload(decoded->payload);
  return 0;
}
