// Whatever a USB device sends, as each kind of packet.

#include <cstdlib>

#include "devices/usb/command_protocol.hpp"
#include "devices/usb/flash_protocol.hpp"

using namespace norvalib;
using namespace norvalib::usb;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Bytes input(data, size);
  DecodeSerialNumber(input);
  FindConfigVersion(input);

  Packet packet{};
  std::copy_n(data, std::min(size, packet.size()), packet.begin());
  IsIdentityPacket(packet);
  IsPingAnswer(packet);
  DecodeDeviceDescriptor(std::span(packet).first<kDeviceDescriptorSize>());

  SequenceCheck sequence;
  for (Bytes rest = input; rest.size() >= kRecordSize; rest = rest.subspan(kRecordSize)) {
    const Record bytes = rest.first<kRecordSize>();
    DecodeStatus(bytes);
    DecodeBusLevelSample(bytes);
    const auto record = DecodeRecord(bytes);
    if (!record) continue;
    sequence.Take(record->sequence);
    if (record->frame.length > kMaxDataLength || record->usb_channel >= kUsbChannels) std::abort();
  }
  return 0;
}
