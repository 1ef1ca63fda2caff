#pragma once

#include <array>
#include <norvalib/doip_records.hpp>
#include <optional>

#include "base/byte_order.hpp"
#include "base/can.hpp"

// The frames of the reliable channel, and the CAN traffic in them. Fields are little-endian.

namespace norvalib::wlan {

enum InnerFrameKind : std::uint32_t {
  InnerFrameKeepAlive = 0,   ///< Bears the number of its sender's latest data frame.
  InnerFrameData = 1,        ///< Numbered from 1.
  InnerFrameRetransmit = 2,  ///< Bears the number that its sender is missing.
};

/// The first byte of a data frame's payload. The answer to a command is in mailbox_protocol.hpp.
enum InnerCommand : std::uint8_t {
  InnerCmdCanRx = 1,
  InnerCmdCanTx = 2,
  InnerCmdCanTxAck = 3,
  InnerCmdInit = 4,
  InnerCmdStop = 6,
  InnerCmdReset = 7,
  InnerCmdReadEeprom = 8,
  InnerCmdWriteEeprom = 10,
  InnerCmdSetCanParameter = 12,
  InnerCmdGetCanParameter = 14,
  InnerCmdSetWlanParameter = 16,
  InnerCmdGetWlanParameter = 18,
  InnerCmdSetLiveTraceFilter = 20,
  InnerCmdGetLiveTraceFilter = 22,
  InnerCmdGetLoggingInfo = 24,
  InnerCmdSetLoggingConf = 26,
  InnerCmdStartLogging = 28,
  InnerCmdStopLogging = 30,
  InnerCmdReplayLogging = 32,
  InnerCmdLogData = 33,
  InnerCmdDeleteLogging = 34,
  InnerCmdSetLoggingMarker = 36,
  InnerCmdReservedAnswer = 39,
};

inline constexpr std::size_t kDataHeaderSize = 16;
inline constexpr std::size_t kRecordSize = sizeof(__SELVARA_CAN);
inline constexpr std::size_t kMaxRecordsPerFrame = 30;
/// In the info of a received record: a frame was lost before this one.
inline constexpr std::uint8_t kInfoLost = 0x20;
inline constexpr std::size_t kMaxSentPayload = 2 + kMaxRecordsPerFrame * kRecordSize;
inline constexpr std::size_t kMaxSentFrame = kDataHeaderSize + kMaxSentPayload;

struct InnerFrame {
  InnerFrameKind kind;
  std::uint32_t number;
  Bytes payload;  ///< Of a data frame, as far as it is both declared and present.
};

/// Empty for a frame that is shorter than its header.
std::optional<InnerFrame> DecodeInnerFrame(Bytes frame);

std::array<std::uint8_t, 12> EncodeKeepAlive(std::uint32_t number, std::uint32_t ack);
std::array<std::uint8_t, 8> EncodeRetransmit(std::uint32_t wanted);

/// These two give the part of `buffer` that they have filled, for which it must have the room.
Bytes EncodeDataFrame(MutableBytes buffer, std::uint32_t number, std::uint32_t ack, Bytes payload);
Bytes EncodeCanTx(MutableBytes buffer, std::span<const __SELVARA_CAN> records);

/// What InnerCmdCanRx and InnerCmdCanTxAck say of the device. The status counts only in the first.
struct DeviceReport {
  std::uint16_t status;
  std::uint8_t fill_level;  ///< The records in its transmit buffer.
};
std::optional<DeviceReport> DecodeDeviceReport(Bytes payload);

/// The whole records in a payload of InnerCmdCanRx, and in one of InnerCmdLogData.
Bytes ReceivedRecords(Bytes payload);
Bytes LoggedRecords(Bytes payload);

/// The device cannot be told to send a remote frame.
__SELVARA_CAN ToRecord(const CanMessage& frame);

/// The timestamps of these two are the device's, in µs. A logged record may be a marker.
CanMessage FromReceivedRecord(const __SELVARA_CAN& record);
CanMessage FromLoggedRecord(const __SELVARA_CAN& record);

}  // namespace norvalib::wlan
