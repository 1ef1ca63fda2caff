#pragma once

#include "base/library_binding.hpp"
#include "devices/adapters/frame_fields.hpp"

namespace norvalib::peak {

inline constexpr char kLibrary[] = "CanApi2.dll";

using Status = std::uint32_t;

/// Of hardware, a net or a client.
using Handle = std::uint8_t;
inline constexpr Handle kNoHandle = 0;
inline constexpr Handle kLastHardware = 16;
inline constexpr Handle kLastNet = 32;
inline constexpr Handle kLastClient = 32;

/// As the result of a read, and as the code of a status message.
enum Condition : Status { kOverrun = 0x02, kBusOff = 0x10 };

enum class Parameter : std::uint16_t {
  HardwareType = 2,
  Name = 3,
  ReceiveEvent = 26,
  SelfReception = 28,
  HardwareOption = 49,
  ClientOption = 53,
};

inline constexpr std::uint32_t kUsbHardware = 0x201;

/// BTR0 * 256 + BTR1, by index.
inline constexpr std::array<std::uint16_t, 8> kTimings = {0x0014, 0x0016, 0x001C, 0x011C,
                                                          0x031C, 0x432F, 0x472F, 0x532F};

enum MessageType : std::uint8_t {
  kRemote = 0x01,
  kExtended = 0x02,
  kErrorFrame = 0x40,
  kStatusMessage = 0x80,
};

#pragma pack(push, 1)
struct Message {
  std::uint32_t id;
  std::uint8_t type, length;
  DataBytes data;
};
#pragma pack(pop)

struct Time {
  std::uint32_t milliseconds;
  std::uint16_t wraps, microseconds;
};
static_assert(sizeof(Message) == 14 && sizeof(Time) == 8);

struct Api {
  using Getter = Status NORVALIB_STDCALL(Handle, Parameter, void* buffer, std::uint16_t size);
  using Setter = Status NORVALIB_STDCALL(Handle, Parameter, std::uintptr_t value);

  Getter *GetHwParam, *GetNetParam, *GetClientParam;
  Setter *SetHwParam, *SetClientParam;
  Status(NORVALIB_STDCALL* SetDeviceName)(const char*);
  Status(NORVALIB_STDCALL* RegisterClient)(const char* name, std::uint32_t window, Handle*);
  Status(NORVALIB_STDCALL* RemoveClient)(Handle);
  Status(NORVALIB_STDCALL* RegisterNet)(Handle, const char* name, Handle hardware,
                                        std::uint16_t timing);
  Status(NORVALIB_STDCALL* RemoveNet)(Handle);
  Status(NORVALIB_STDCALL* ConnectToNet)(Handle client, const char* name, Handle* net);
  Status(NORVALIB_STDCALL* DisconnectFromNet)(Handle client, Handle net);
  Status(NORVALIB_STDCALL* RegisterMsg)(Handle client, Handle net, const Message* first,
                                        const Message* last);
  Status(NORVALIB_STDCALL* Read)(Handle client, Message*, Handle* net, Time*);
  Status(NORVALIB_STDCALL* Write)(Handle client, Handle net, Message*, Time* send_time);

  void Bind(EntryPoints& library) {
    library.Require(GetHwParam, "CAN_GetHwParam");
    library.Require(GetNetParam, "CAN_GetNetParam");
    library.Require(GetClientParam, "CAN_GetClientParam");
    library.Require(SetHwParam, "CAN_SetHwParam");
    library.Require(SetClientParam, "CAN_SetClientParam");
    library.Require(SetDeviceName, "CAN_SetDeviceName");
    library.Require(RegisterClient, "CAN_RegisterClient");
    library.Require(RemoveClient, "CAN_RemoveClient");
    library.Require(RegisterNet, "CAN_RegisterNet");
    library.Require(RemoveNet, "CAN_RemoveNet");
    library.Require(ConnectToNet, "CAN_ConnectToNet");
    library.Require(DisconnectFromNet, "CAN_DisconnectFromNet");
    library.Require(RegisterMsg, "CAN_RegisterMsg");
    library.Require(Read, "CAN_Read");
    library.Require(Write, "CAN_Write");
    library.RequireUncalled({"CAN_SetClientFilter"});
  }
};

constexpr Message Encode(const CanMessage& frame) {
  const std::uint32_t type =
      BitsIf(HasAnyType(frame), kExtended) | BitsIf(IsRemote(frame), kRemote);
  return {frame.id, static_cast<std::uint8_t>(type), LengthOf(frame), PaddedData(frame)};
}

constexpr Status CodeOfStatusMessage(const Message& message) { return message.data[3]; }

/// The client's own frames come from no net.
constexpr CanMessage Decode(const Message& message, Handle from_net, const Time& time) {
  const FrameKind kind{.extended = (message.type & kExtended) != 0,
                       .remote = (message.type & kRemote) != 0,
                       .echo = from_net == kNoHandle,
                       .error = (message.type & kErrorFrame) != 0};
  return MakeFrame(message.id, kind, message.data.data(), message.length,
                   time.milliseconds * 10 + (time.microseconds + 50u) / 100);
}

}  // namespace norvalib::peak
