#pragma once

#include <optional>

#include "base/library_binding.hpp"
#include "devices/adapters/frame_fields.hpp"

namespace norvalib::kvaser {

inline constexpr char kLibrary[] = "canlib32.dll";

using Status = std::int32_t;
inline constexpr Status kNoMessage = -2;

/// Negative when it is not valid.
using Handle = std::int32_t;
inline constexpr Handle kClosed = -1;

inline constexpr std::int32_t kOpenFlags = 0x80;

enum class Item : std::int32_t { CardType = 4, SerialNumber = 7 };

inline constexpr std::uint32_t kTwoChannelCard = 42;
inline constexpr std::uint32_t kOneChannelCard = 48;

enum class Control : std::uint32_t {
  ReportTransmitted = 7,
  FlushReceived = 10,
  FlushTransmit = 11,
  GetEvent = 14,
};

enum MessageFlag : std::uint32_t {
  kRemote = 0x001,
  kStandard = 0x002,
  kExtended = 0x004,
  kWakeUp = 0x008,
  kErrorFrame = 0x020,
  kTransmitted = 0x040,
  kTransmitRequest = 0x080,
  kHardwareOverrun = 0x200,
  kSoftwareOverrun = 0x400,
};

struct Api {
  void(NORVALIB_STDCALL* InitializeLibrary)();
  Status(NORVALIB_STDCALL* UnloadLibrary)();
  Status(NORVALIB_STDCALL* GetNumberOfChannels)(std::int32_t*);
  Status(NORVALIB_STDCALL* GetChannelData)(std::int32_t number, Item, void*, std::uint32_t size);
  Handle(NORVALIB_STDCALL* OpenChannel)(std::int32_t number, std::int32_t flags);
  Status(NORVALIB_STDCALL* Close)(Handle);
  Status(NORVALIB_STDCALL* IoCtl)(Handle, Control, void*, std::uint32_t size);
  Status(NORVALIB_STDCALL* SetBusParams)(Handle, std::int32_t bit_rate, std::uint32_t tseg1,
                                         std::uint32_t tseg2, std::uint32_t sjw,
                                         std::uint32_t samples, std::uint32_t sync_mode);
  Status(NORVALIB_STDCALL* BusOn)(Handle);
  Status(NORVALIB_STDCALL* BusOff)(Handle);
  Status(NORVALIB_STDCALL* Read)(Handle, std::uint32_t* id, void* data, std::uint32_t* length,
                                 std::uint32_t* flags, std::uint32_t* milliseconds);
  Status(NORVALIB_STDCALL* Write)(Handle, std::uint32_t id, const void* data, std::uint32_t length,
                                  std::uint32_t flags);

  void Bind(EntryPoints& library) {
    library.Require(InitializeLibrary, "canInitializeLibrary");
    library.Require(UnloadLibrary, "canUnloadLibrary");
    library.Require(GetNumberOfChannels, "canGetNumberOfChannels");
    library.Require(GetChannelData, "canGetChannelData");
    library.Require(OpenChannel, "canOpenChannel");
    library.Require(Close, "canClose");
    library.Require(IoCtl, "canIoCtl");
    library.Require(SetBusParams, "canSetBusParams");
    library.Require(BusOn, "canBusOn");
    library.Require(BusOff, "canBusOff");
    library.Require(Read, "canRead");
    library.Require(Write, "canWrite");
    library.RequireUncalled({"canReadWait", "canWriteSync"});
  }
};

/// The library's code for a bit-rate value, if it has one.
constexpr std::optional<std::int32_t> BitRateCode(std::int32_t baud) {
  switch (baud) {
    case CanBaud1M: return -1;
    case CanBaud500k: return -2;
    case CanBaud250k: return -3;
    case CanBaud125k: return -4;
    case CanBaud100k: return -5;
    case CanBaud50k: return -7;
    default: return std::nullopt;
  }
}

constexpr std::uint32_t FlagsOf(const CanMessage& frame) {
  return (HasAnyType(frame) ? kExtended : kStandard) | BitsIf(IsRemote(frame), kRemote);
}

/// What a read fills in.
struct Message {
  std::uint32_t id, length, flags, milliseconds;
  DataBytes data;
};

constexpr bool HoldsFrame(const Message& message) {
  return !(message.flags & (kTransmitRequest | kWakeUp));
}

constexpr CanMessage Decode(const Message& message) {
  const FrameKind kind{.extended = (message.flags & kExtended) != 0,
                       .remote = (message.flags & kRemote) != 0,
                       .echo = (message.flags & kTransmitted) != 0,
                       .error = (message.flags & kErrorFrame) != 0};
  CanMessage frame =
      MakeFrame(message.id, kind, message.data.data(), message.length, message.milliseconds * 10);
  if (message.flags & (kHardwareOverrun | kSoftwareOverrun)) frame.flags = CanFlagLost;
  return frame;
}

}  // namespace norvalib::kvaser
