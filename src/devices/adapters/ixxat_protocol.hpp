#pragma once

#include <cstddef>

#include "base/library_binding.hpp"
#include "devices/adapters/frame_fields.hpp"

namespace norvalib::vci {

inline constexpr char kLibrary[] = "vcinpl.dll";

using Status = std::int32_t;
using Handle = void*;
using Bool = std::int32_t;
using ObjectId = std::array<std::uint8_t, 8>;

inline constexpr std::uint32_t kNoTimeout = 0xFFFF'FFFF;
inline constexpr std::uint8_t kBothIdentifierLengths = 3;

struct alignas(8) DeviceInfo {
  ObjectId object_id;
  std::array<std::uint8_t, 24> unused1;
  std::array<std::uint8_t, 16> hardware_id;
  std::array<char, 128> description;
  std::array<char, 128> unused2;
};
static_assert(sizeof(DeviceInfo) == 304 && offsetof(DeviceInfo, description) == 48);

enum InfoBits : std::uint32_t {
  kKindMask = 0xFF,
  kLengthShift = 16,
  kLengthMask = 0xF,
  kSelfReception = 1u << 21,
  kRemote = 1u << 22,
  kExtended = 1u << 23,
};

struct Message {
  std::uint32_t time, id, info;
  DataBytes data;
};
static_assert(sizeof(Message) == 20);

struct Api {
  Status(NORVALIB_STDCALL* EnumOpen)(Handle*);
  Status(NORVALIB_STDCALL* EnumNext)(Handle, DeviceInfo*);
  Status(NORVALIB_STDCALL* EnumClose)(Handle);
  Status(NORVALIB_STDCALL* DeviceOpen)(const ObjectId*, Handle*);
  Status(NORVALIB_STDCALL* DeviceClose)(Handle);
  Status(NORVALIB_STDCALL* ChannelOpen)(Handle device, std::uint32_t bus, Bool exclusive, Handle*);
  Status(NORVALIB_STDCALL* ChannelClose)(Handle);
  Status(NORVALIB_STDCALL* ChannelInitialize)(Handle, std::uint16_t rx_size,
                                              std::uint16_t rx_threshold, std::uint16_t tx_size,
                                              std::uint16_t tx_threshold);
  Status(NORVALIB_STDCALL* ChannelActivate)(Handle, Bool);
  Status(NORVALIB_STDCALL* ChannelSend)(Handle, std::uint32_t timeout, Message*);
  Status(NORVALIB_STDCALL* ChannelRead)(Handle, std::uint32_t timeout, Message*);
  Status(NORVALIB_STDCALL* ControlOpen)(Handle device, std::uint32_t bus, Handle*);
  Status(NORVALIB_STDCALL* ControlClose)(Handle);
  Status(NORVALIB_STDCALL* ControlInitialize)(Handle, std::uint8_t mode, std::uint8_t btr0,
                                              std::uint8_t btr1);
  Status(NORVALIB_STDCALL* ControlSetFilter)(Handle, Bool extended, std::uint32_t code,
                                             std::uint32_t mask);
  Status(NORVALIB_STDCALL* ControlStart)(Handle, Bool);

  void Bind(EntryPoints& library) {
    library.Require(EnumOpen, "vciEnumDeviceOpen");
    library.Require(EnumNext, "vciEnumDeviceNext");
    library.Require(EnumClose, "vciEnumDeviceClose");
    library.Require(DeviceOpen, "vciDeviceOpen");
    library.Require(DeviceClose, "vciDeviceClose");
    library.Require(ChannelOpen, "canChannelOpen");
    library.Require(ChannelClose, "canChannelClose");
    library.Require(ChannelInitialize, "canChannelInitialize");
    library.Require(ChannelActivate, "canChannelActivate");
    library.Require(ChannelSend, "canChannelSendMessage");
    library.Require(ChannelRead, "canChannelReadMessage");
    library.Require(ControlOpen, "canControlOpen");
    library.Require(ControlClose, "canControlClose");
    library.Require(ControlInitialize, "canControlInitialize");
    library.Require(ControlSetFilter, "canControlSetAccFilter");
    library.Require(ControlStart, "canControlStart");
  }
};

constexpr Message Encode(const CanMessage& frame) {
  return {.id = frame.id,
          .info = std::uint32_t{LengthOf(frame)} << kLengthShift | kSelfReception |
                  BitsIf(frame.rtr & 1, kRemote) | BitsIf(IsExtended(frame), kExtended),
          .data = PaddedData(frame)};
}

/// The other kinds tell of the controller and its timer.
constexpr bool HoldsFrame(const Message& message) { return (message.info & kKindMask) == 0; }

constexpr CanMessage Decode(const Message& message) {
  const FrameKind kind{.extended = (message.info & kExtended) != 0,
                       .remote = (message.info & kRemote) != 0,
                       .echo = (message.info & kSelfReception) != 0};
  return MakeFrame(message.id, kind, message.data.data(),
                   message.info >> kLengthShift & kLengthMask, message.time);
}

}  // namespace norvalib::vci
