#pragma once

#include <cstddef>

#include "base/library_binding.hpp"
#include "devices/adapters/frame_fields.hpp"

namespace norvalib::xl {

inline constexpr char kLibrary[] = "vxlapi.dll";

using Status = std::int16_t;
using Port = std::int32_t;
using Mask = std::uint64_t;

inline constexpr std::uint32_t kBusTypeCan = 1;
inline constexpr std::uint32_t kResetClock = 8;
inline constexpr std::uint32_t kExtendedIdBit = 0x8000'0000;

enum class Tag : std::uint8_t { Received = 1, ChipState = 4, Transmit = 10 };

enum MessageFlag : std::uint16_t {
  kErrorFrame = 0x01,
  kOverrun = 0x02,
  kRemote = 0x10,
  kTransmitCompleted = 0x40,
  kTransmitRequest = 0x80,
};

struct Event {
  Tag tag;
  std::array<std::uint8_t, 7> unused1;
  std::uint64_t nanoseconds;
  std::uint32_t id;  ///< In a chip state, the low byte is the bus status.
  std::uint16_t flags;
  std::uint16_t length;
  std::uint64_t unused2;
  DataBytes data;
  std::uint64_t unused3;
};
static_assert(sizeof(Event) == 48 && offsetof(Event, data) == 32);

struct ChannelEntry {
  std::array<std::uint8_t, 147> unused1;
  std::array<std::uint8_t, 4> serial_number;
  std::array<std::uint8_t, 76> unused2;
};

struct DriverConfig {
  std::uint32_t version;
  std::uint32_t channel_count;
  std::array<std::uint32_t, 10> unused;
  std::array<ChannelEntry, 64> channels;
};
static_assert(sizeof(ChannelEntry) == 227 && sizeof(DriverConfig) == 14'576);

struct Api {
  Status(NORVALIB_STDCALL* OpenDriver)();
  Status(NORVALIB_STDCALL* GetDriverConfig)(DriverConfig*);
  Mask(NORVALIB_STDCALL* GetChannelMask)(std::int32_t type, std::int32_t index,
                                         std::int32_t channel);
  std::int32_t(NORVALIB_STDCALL* GetChannelIndex)(std::int32_t type, std::int32_t index,
                                                  std::int32_t channel);
  Status(NORVALIB_STDCALL* OpenPort)(Port*, const char* application, Mask, Mask* permission,
                                     std::uint32_t queue_size, std::uint32_t interface_version,
                                     std::uint32_t bus_type);
  Status(NORVALIB_STDCALL* ClosePort)(Port);
  Status(NORVALIB_STDCALL* SetNotification)(Port, void** event, std::int32_t queue_level);
  Status(NORVALIB_STDCALL* SetBitrate)(Port, Mask, std::uint32_t bit_rate);
  Status(NORVALIB_STDCALL* Activate)(Port, Mask, std::uint32_t bus_type, std::uint32_t flags);
  Status(NORVALIB_STDCALL* Deactivate)(Port, Mask);
  Status(NORVALIB_STDCALL* Transmit)(Port, Mask, std::uint32_t* count, Event*);
  Status(NORVALIB_STDCALL* Receive)(Port, std::uint32_t* count, Event*);

  void Bind(EntryPoints& library) {
    library.Require(OpenDriver, "xlOpenDriver");
    library.Require(GetDriverConfig, "xlGetDriverConfig");
    library.Require(GetChannelMask, "xlGetChannelMask");
    library.Require(GetChannelIndex, "xlGetChannelIndex");
    library.Require(OpenPort, "xlOpenPort");
    library.Require(ClosePort, "xlClosePort");
    library.Require(SetNotification, "xlSetNotification");
    library.Require(SetBitrate, "xlCanSetChannelBitrate");
    library.Require(Activate, "xlActivateChannel");
    library.Require(Deactivate, "xlDeactivateChannel");
    library.Require(Transmit, "xlCanTransmit");
    library.Require(Receive, "xlReceive");
  }
};

constexpr Event Encode(const CanMessage& frame) {
  return {.tag = Tag::Transmit,
          .id = frame.id | BitsIf(HasAnyType(frame), kExtendedIdBit),
          .flags = static_cast<std::uint16_t>(BitsIf(IsRemote(frame), kRemote)),
          .length = LengthOf(frame),
          .data = PaddedData(frame)};
}

constexpr bool HoldsFrame(const Event& event) {
  return event.tag == Tag::Received && !(event.flags & kTransmitRequest);
}

constexpr bool SaysBusOff(const Event& event) {
  constexpr std::uint32_t kBusOff = 0x01;
  return event.tag == Tag::ChipState && (event.id & kBusOff);
}

constexpr CanMessage Decode(const Event& event) {
  constexpr std::uint64_t kNanosecondsPerUnit = 100'000;
  const FrameKind kind{.extended = (event.id & kExtendedIdBit) != 0,
                       .remote = (event.flags & kRemote) != 0,
                       .echo = (event.flags & kTransmitCompleted) != 0,
                       .error = (event.flags & kErrorFrame) != 0};
  return MakeFrame(event.id & ~kExtendedIdBit, kind, event.data.data(),
                   static_cast<std::uint8_t>(event.length),
                   static_cast<std::uint32_t>(event.nanoseconds / kNanosecondsPerUnit));
}

}  // namespace norvalib::xl
