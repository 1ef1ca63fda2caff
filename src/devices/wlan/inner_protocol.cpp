#include "devices/wlan/inner_protocol.hpp"

#include <bit>
#include <cstring>

namespace norvalib::wlan {
namespace {

static_assert(kRecordSize == 17 && std::endian::native == std::endian::little,
              "the records travel as they lie in memory");

constexpr std::size_t kNumberAt = 4, kAckAt = 8, kLengthAt = 12;

constexpr std::uint32_t kIdExtended = 0x80000000;
constexpr std::uint8_t kInfoLength = 0x0F, kInfoEcho = 0x40, kInfoRemote = 0x80;

constexpr std::uint32_t IdOfLetters(std::array<std::uint8_t, 4> letters) {
  return LoadLittle<std::uint32_t>(letters);
}
constexpr std::uint32_t kMarkerId = IdOfLetters({'M', 'A', 'R', 'K'});
constexpr std::uint32_t kResetMarkerId = IdOfLetters({'R', 'E', 'S', 'E'});

void StoreKindAndNumber(MutableBytes frame, InnerFrameKind kind, std::uint32_t number) {
  StoreLittle<std::uint32_t>(frame, 0, kind);
  StoreLittle<std::uint32_t>(frame, kNumberAt, number);
}

Bytes WholeRecords(Bytes bytes, std::size_t most) {
  return bytes.first(std::min(most, bytes.size() / kRecordSize) * kRecordSize);
}

}  // namespace

std::optional<InnerFrame> DecodeInnerFrame(Bytes frame) {
  if (frame.size() < kAckAt) return std::nullopt;
  InnerFrame decoded{InnerFrameKind{LoadLittle<std::uint32_t>(frame)},
                     LoadLittle<std::uint32_t>(frame, kNumberAt)};
  if (decoded.kind != InnerFrameData) return decoded;
  if (frame.size() < kDataHeaderSize) return std::nullopt;
  const std::size_t declared = LoadLittle<std::uint32_t>(frame, kLengthAt);
  const Bytes present = frame.subspan(kDataHeaderSize);
  decoded.payload = present.first(std::min(declared, present.size()));
  return decoded;
}

std::array<std::uint8_t, 12> EncodeKeepAlive(std::uint32_t number, std::uint32_t ack) {
  std::array<std::uint8_t, 12> frame{};
  StoreKindAndNumber(frame, InnerFrameKeepAlive, number);
  StoreLittle<std::uint32_t>(frame, kAckAt, ack);
  return frame;
}

std::array<std::uint8_t, 8> EncodeRetransmit(std::uint32_t wanted) {
  std::array<std::uint8_t, 8> frame{};
  StoreKindAndNumber(frame, InnerFrameRetransmit, wanted);
  return frame;
}

Bytes EncodeDataFrame(MutableBytes buffer, std::uint32_t number, std::uint32_t ack, Bytes payload) {
  StoreKindAndNumber(buffer, InnerFrameData, number);
  StoreLittle<std::uint32_t>(buffer, kAckAt, ack);
  StoreLittle<std::uint32_t>(buffer, kLengthAt, payload.size());
  std::ranges::copy(payload, buffer.begin() + kDataHeaderSize);
  return buffer.first(kDataHeaderSize + payload.size());
}

Bytes EncodeCanTx(MutableBytes buffer, std::span<const __SELVARA_CAN> records) {
  constexpr std::size_t kCountAt = 1, kRecordsAt = 2;
  buffer[0] = InnerCmdCanTx;
  buffer[kCountAt] = static_cast<std::uint8_t>(records.size());
  std::memcpy(buffer.data() + kRecordsAt, records.data(), records.size_bytes());
  return buffer.first(kRecordsAt + records.size_bytes());
}

std::optional<DeviceReport> DecodeDeviceReport(Bytes payload) {
  constexpr std::size_t kStatusAt = 1, kFillLevelAt = 4;
  if (payload.size() <= kFillLevelAt) return std::nullopt;
  return DeviceReport{LoadLittle<std::uint16_t>(payload, kStatusAt), payload[kFillLevelAt]};
}

Bytes ReceivedRecords(Bytes payload) {
  constexpr std::size_t kCountAt = 5, kRecordsAt = 6;
  if (payload.size() < kRecordsAt) return {};
  return WholeRecords(payload.subspan(kRecordsAt), payload[kCountAt]);
}

Bytes LoggedRecords(Bytes payload) {
  constexpr std::size_t kRecordsAt = 2;
  if (payload.size() < kRecordsAt) return {};
  return WholeRecords(payload.subspan(kRecordsAt), SIZE_MAX);
}

__SELVARA_CAN ToRecord(const CanMessage& frame) {
  __SELVARA_CAN record{.id = frame.id | (IsExtended(frame) ? kIdExtended : 0),
                       .info = static_cast<std::uint8_t>(DataOf(frame).size())};
  std::ranges::copy(frame.data, record.data);
  return record;
}

CanMessage FromReceivedRecord(const __SELVARA_CAN& record) {
  CanMessage frame{.id = record.id & kMaxExtendedId,
                   .rtr = (record.info & kInfoRemote) != 0,
                   .timestamp = LoadBig<std::uint32_t>(record.timestamp)};
  if (record.id & kIdExtended) frame.type |= CanTypeExtended;
  if (record.info & kInfoEcho) frame.type |= CanTypeEcho;
  if (record.info & kInfoLost) frame.flags = CanFlagLost;
  TakeData(frame, record.info & kInfoLength, record.data);
  return frame;
}

CanMessage FromLoggedRecord(const __SELVARA_CAN& record) {
  CanMessage frame = FromReceivedRecord(record);
  if (record.id == kMarkerId) return {.flags = CanFlagMarker, .timestamp = frame.timestamp};
  if (record.id == kResetMarkerId)
    return {.flags = CanFlagResetMarker, .timestamp = frame.timestamp};
  frame.flags = CanFlagReplayed;
  return frame;
}

}  // namespace norvalib::wlan
