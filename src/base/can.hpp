#pragma once

#include <norvalib/norvalib.h>

#include <algorithm>
#include <cstdint>
#include <span>

// The numbers and notions that every layer shares.

namespace norvalib {

/// CanOk, or one of the negative codes of the public header.
using Result = std::int32_t;

using DeviceId = std::uint32_t;  ///< A device index, below kDeviceCount.
using Channel = std::uint32_t;   ///< Within a device, below kChannelCount.
using Net = std::uint32_t;       ///< Device index * 3 + channel.
using Slot = std::uint32_t;      ///< A handle's place in the tables, below kSlotCount.

inline constexpr DeviceId kDeviceCount = 61;
inline constexpr Channel kChannelCount = 3;
inline constexpr Net kNetCount = kDeviceCount * kChannelCount;
inline constexpr Slot kSlotCount = 512;

/// A handle's value is this plus its slot.
inline constexpr std::uint32_t HandleBase = 0xF800;

inline constexpr Net kFirstVirtualNet = 27;
inline constexpr Net kLastVirtualNet = 41;

constexpr DeviceId DeviceOf(Net net) { return net / kChannelCount; }
constexpr Channel ChannelOf(Net net) { return net % kChannelCount; }
constexpr Net FirstNetOf(DeviceId device) { return device * kChannelCount; }
constexpr bool IsVirtualNet(Net net) { return net >= kFirstVirtualNet && net <= kLastVirtualNet; }

inline constexpr std::uint32_t kMaxStandardId = 0x7FF;
inline constexpr std::uint32_t kMaxExtendedId = 0x1FFFFFFF;
inline constexpr std::uint8_t kMaxDataLength = 8;

static_assert(sizeof(CanMessage) == 20 && kNetCount == CanNetCount);

using Frames = std::span<const CanMessage>;

constexpr bool IsExtended(const CanMessage& frame) { return frame.type & CanTypeExtended; }
constexpr bool IsEcho(const CanMessage& frame) { return frame.type & CanTypeEcho; }
constexpr bool IsErrorFrame(const CanMessage& frame) { return frame.type & CanTypeError; }
constexpr bool IsRemote(const CanMessage& frame) { return frame.rtr != 0; }

/// For the devices that take any type but 0 for an extended identifier. The marks that a standard
/// frame gets on receipt, and still has when it is passed on, do not count.
constexpr bool IsSentExtended(const CanMessage& frame) {
  const int marks = frame.id <= kMaxStandardId ? CanTypeEcho | CanTypeUnsynchronised : 0;
  return (frame.type & ~marks) != 0;
}

/// The data bytes, never more than 8 whatever the length byte says.
constexpr std::span<const std::uint8_t> DataOf(const CanMessage& frame) {
  return {frame.data, std::min(frame.length, kMaxDataLength)};
}

/// Gives a received frame the length that its source states, but at most 8, and that many bytes
/// from `data`. Null data are not read, and leave the bytes as they were.
constexpr void TakeData(CanMessage& frame, std::size_t length, const std::uint8_t* data) {
  frame.length = static_cast<std::uint8_t>(std::min<std::size_t>(length, kMaxDataLength));
  if (data) std::copy_n(data, frame.length, frame.data);
}

/// The bits of NetErrorFlags, which applications see in CanStatusBlock::handle_status.
enum class NetError : std::uint32_t {
  Overflow = CanStatusOverflow,
  Overrun = CanStatusOverrun,
  BusOff = CanStatusBusOff,
  BusError = CanStatusBusError,
  LinkError = CanStatusLinkError,
  DeviceLost = CanStatusDeviceLost,
  BridgeOverflow = CanStatusBridgeOverflow,
  FirmwareDead = CanStatusFirmwareDead,
};

}  // namespace norvalib
