#pragma once

#include <array>
#include <optional>

#include "base/byte_order.hpp"
#include "base/can.hpp"

// What travels on the two frame pipes, and what a device reports by itself.

namespace norvalib::usb {

/// One of a device's two CAN controllers.
using UsbChannel = std::uint32_t;
inline constexpr UsbChannel kUsbChannels = 2;
inline constexpr Channel kKLineChannel = 2;

inline constexpr std::size_t kRecordSize = 16;
inline constexpr std::size_t kPacketSize = 64;
inline constexpr std::size_t kMaxTransferSize = 256;

/// A keep-alive, a filler and the unused part of a receive buffer consist of this byte.
inline constexpr std::uint8_t kIdleByte = 0xFF;
inline constexpr std::uint8_t kEmptyRecord = 0x80;

using Record = std::span<const std::uint8_t, kRecordSize>;
using MutableRecord = std::span<std::uint8_t, kRecordSize>;
using Packet = std::array<std::uint8_t, kPacketSize>;

// The firmware identifiers from which a device knows the soft reset; echoes frames and numbers its
// transfers; and takes options.
inline constexpr std::uint8_t kFirmwareWithSoftReset = 57;
inline constexpr std::uint8_t kFirmwareWithEchoes = 59;
inline constexpr std::uint8_t kFirmwareWithOptions = 64;

struct ReceivedRecord {
  CanMessage frame;                       ///< Its timestamp is the device's 16-bit time.
  std::optional<UsbChannel> usb_channel;  ///< Empty for a K-line message.
  std::uint8_t sequence;
};

/// Empty when the record is padding. Lengths above 8 are taken as 8.
std::optional<ReceivedRecord> DecodeRecord(Record record);

void EncodeCanRecord(const CanMessage& frame, UsbChannel usb_channel, MutableRecord record);
void EncodeKLineRecord(const CanMessage& message, MutableRecord record);

/// Where in its first record a transfer carries its number.
inline constexpr std::size_t kTransferNumberOffset = 1;

/// Finds lost transfers by the 4-bit number in the first record of each received packet.
class SequenceCheck {
 public:
  /// False at the end of a window that lacks a number. The first window is never faulted.
  bool Take(std::uint8_t sequence);

 private:
  std::uint32_t samples_ = 0;
  std::uint16_t seen_ = 0;
  bool past_first_window_ = false;
};

/// Whether it is the boot loader's identity, which may precede the first frames.
bool IsIdentityPacket(std::span<const std::uint8_t, kPacketSize> packet);

/// Has the boot loader start the application in that flash area.
Packet EncodeStartPacket(std::uint8_t area);

Packet EncodeOrderQuery();
std::uint8_t DecodeOrderingValue(const Packet& answer);

enum StatusBit : std::uint8_t {
  kStatusControllerError = 0x02,
  kStatusBusOff = 0x04,
  kStatusCommandLost = 0x40,
  kStatusBufferOverflow = 0x80,
};

struct DravusReplyStatus {
  std::array<std::uint8_t, kUsbChannels> bits;
  std::array<std::uint16_t, kUsbChannels> consumed;  ///< Counts the frames sent, and wraps.
  std::array<std::uint16_t, 2> statistics;
};
std::optional<DravusReplyStatus> DecodeStatus(Record packet);

/// The converter's readings of the two bus lines of each USB channel.
using DravusBusLevelSample = std::array<std::array<std::uint16_t, 2>, kUsbChannels>;
std::optional<DravusBusLevelSample> DecodeBusLevelSample(Record packet);

inline constexpr std::size_t kDeviceDescriptorSize = 18;
inline constexpr std::size_t kMaxStringDescriptorSize = 514;

struct UsbDeviceDescriptor {
  std::uint16_t vendor, product, release;
  std::uint8_t serial_index;
};
UsbDeviceDescriptor DecodeDeviceDescriptor(
    std::span<const std::uint8_t, kDeviceDescriptorSize> descriptor);

/// The hexadecimal number with which a string descriptor begins; 0 when there is none.
std::uint64_t DecodeSerialNumber(Bytes descriptor);

}  // namespace norvalib::usb
