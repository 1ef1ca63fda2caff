#include "devices/usb/dravus_protocol.hpp"

#include <charconv>
#include <string>
#include <utility>

#include "devices/usb/command_protocol.hpp"

namespace norvalib::usb {
namespace {

enum RecordFlag : std::uint8_t {
  kExtended = 0x01,
  kRemote = 0x02,
  kError = 0x04,
  kNotCan = 0x08,
  kLostBefore = 0x10,
  kEcho = 0x20,
  kSecondChannel = 0x40,
};

constexpr std::size_t kTimeHighOffset = 1;
constexpr std::size_t kIdOffset = 2;
constexpr std::size_t kDataOffset = 6;
constexpr std::size_t kLengthOffset = 14;
constexpr std::size_t kTimeLowOffset = 15;
constexpr std::uint8_t kLengthMask = 0x0F;

/// A K-line message keeps two bits of its own in the remote byte, which on receipt is also marked.
constexpr std::uint8_t kKLineBits = 0x03;
constexpr std::uint8_t kKLineMark = 0x80;

void EncodeRecord(std::uint8_t flags, std::uint32_t id, Bytes data, std::uint8_t length,
                  MutableRecord record) {
  std::ranges::fill(record, 0);
  record[0] = flags;
  StoreBig<std::uint32_t>(record, kIdOffset, id);
  std::ranges::copy(data, &record[kDataOffset]);
  record[kLengthOffset] = length;
}

}  // namespace

std::optional<ReceivedRecord> DecodeRecord(Record record) {
  const std::uint8_t flags = record[0];
  if (flags & kEmptyRecord) return std::nullopt;

  ReceivedRecord received{.sequence = static_cast<std::uint8_t>(record[kLengthOffset] >> 4)};
  CanMessage& frame = received.frame;
  frame.id = LoadBig<std::uint32_t>(record, kIdOffset);
  TakeData(frame, record[kLengthOffset] & kLengthMask, &record[kDataOffset]);
  frame.timestamp = record[kTimeHighOffset] << 8 | record[kTimeLowOffset];
  if (flags & kLostBefore) frame.flags = CanFlagLost;
  if (flags & kEcho) frame.type |= CanTypeEcho;
  if (flags & kNotCan) {
    frame.rtr = kKLineMark | (flags & kKLineBits);
    return received;
  }

  received.usb_channel = flags & kSecondChannel ? 1 : 0;
  frame.rtr = flags & kRemote ? 1 : 0;
  if (flags & kError) frame.type |= CanTypeError;
  if (flags & kExtended) {
    frame.type |= CanTypeExtended;
  } else {
    frame.id = static_cast<std::uint16_t>(frame.id);
  }
  return received;
}

void EncodeCanRecord(const CanMessage& frame, UsbChannel usb_channel, MutableRecord record) {
  const std::uint8_t flags = (IsSentExtended(frame) ? kExtended : 0) |
                             (IsRemote(frame) ? kRemote : 0) |
                             (usb_channel == 1 ? kSecondChannel : 0);
  EncodeRecord(flags, frame.id, frame.data, frame.length, record);
}

void EncodeKLineRecord(const CanMessage& message, MutableRecord record) {
  const Bytes data = DataOf(message);
  EncodeRecord(kNotCan | (message.rtr & kKLineBits), message.id, data, data.size(), record);
}

bool SequenceCheck::Take(std::uint8_t sequence) {
  constexpr std::uint32_t kNumbers = 16;
  constexpr std::uint32_t kWindow = 32;
  if (samples_ < kNumbers) seen_ |= 1 << sequence % kNumbers;
  if (++samples_ < kWindow) return true;
  samples_ = 0;
  const bool complete = std::exchange(seen_, 0) == UINT16_MAX;
  return !std::exchange(past_first_window_, true) || complete;
}

bool IsIdentityPacket(std::span<const std::uint8_t, kPacketSize> packet) {
  return packet[0] == '@' && std::ranges::equal(packet.subspan<23, 3>(), std::string_view("SFV"));
}

Packet EncodeStartPacket(std::uint8_t area) {
  Packet packet;
  packet.fill(kIdleByte);
  packet[2] = 0x80 | area;
  packet[3] = 0xC4;
  return packet;
}

Packet EncodeOrderQuery() {
  Packet packet = {0x00, 0x01};
  packet[16] = 'Q';
  return packet;
}

std::uint8_t DecodeOrderingValue(const Packet& answer) { return answer[26]; }

std::optional<DravusReplyStatus> DecodeStatus(Record packet) {
  if (packet[0] != kStatusReportCode) return std::nullopt;
  const auto word = [&](std::size_t offset) { return LoadBig<std::uint16_t>(packet, offset); };
  return DravusReplyStatus{{packet[1], packet[2]}, {word(3), word(5)}, {word(11), word(13)}};
}

std::optional<DravusBusLevelSample> DecodeBusLevelSample(Record packet) {
  if (packet[0] != DravusCmdExtended || packet[1] != kAccepted || packet[2] != kSubLevelSampling) {
    return std::nullopt;
  }
  const auto word = [&](std::size_t offset) { return LoadBig<std::uint16_t>(packet, offset); };
  return DravusBusLevelSample{{{word(3), word(5)}, {word(7), word(9)}}};
}

UsbDeviceDescriptor DecodeDeviceDescriptor(
    std::span<const std::uint8_t, kDeviceDescriptorSize> descriptor) {
  return {.vendor = LoadLittle<std::uint16_t>(descriptor, 8),
          .product = LoadLittle<std::uint16_t>(descriptor, 10),
          .release = LoadLittle<std::uint16_t>(descriptor, 12),
          .serial_index = descriptor[16]};
}

std::uint64_t DecodeSerialNumber(Bytes descriptor) {
  constexpr std::size_t kHeaderSize = 2;
  std::string text;
  for (std::size_t at = kHeaderSize; at + 1 < descriptor.size() && descriptor[at + 1] == 0;
       at += sizeof(char16_t)) {
    if (descriptor[at] != ' ' || !text.empty()) text += static_cast<char>(descriptor[at]);
  }
  std::uint64_t serial = 0;
  const auto error = std::from_chars(text.data(), text.data() + text.size(), serial, 16).ec;
  return error == std::errc::result_out_of_range ? UINT64_MAX : serial;
}

}  // namespace norvalib::usb
