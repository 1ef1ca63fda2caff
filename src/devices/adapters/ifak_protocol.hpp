#pragma once

#include "base/library_binding.hpp"
#include "devices/adapters/frame_fields.hpp"

namespace norvalib::ifak {

inline constexpr char kLibrary[] = "isCANdrv.dll";

using Status = std::uint8_t;
using DeviceNumber = std::uint8_t;
inline constexpr DeviceNumber kDeviceNumbers = 255;

enum class Kind : std::uint8_t { Usb = 1, Pci = 2 };
enum class Search : std::uint8_t { First = 64, Next = 128 };

/// By index.
inline constexpr std::array<std::uint8_t, 8> kBitRateCodes = {9, 8, 7, 6, 5, 4, 3, 2};

struct Configuration {
  Kind kind;
  std::array<std::uint8_t, 4> unused;
  std::uint8_t must_be_set, must_be_clear;
};
static_assert(sizeof(Configuration) == 7);

/// The size of this record is not known, so it has room to spare.
struct alignas(8) AttachedDevice {
  Kind kind;
  std::array<std::uint8_t, 511> unused;
};

struct Message {
  std::uint32_t id;
  std::uint8_t extended, remote, length;
  DataBytes data;
  std::uint8_t unused;
};
static_assert(sizeof(Message) == 16);

struct Api {
  using Handler = void NORVALIB_CDECL(std::uint32_t, void* context);

  Status(NORVALIB_CDECL* AttachedDevices)(Search, AttachedDevice*);
  Status(NORVALIB_CDECL* GetConfiguration)(DeviceNumber, Configuration*);
  Status(NORVALIB_CDECL* DeviceInit)(DeviceNumber, std::uint8_t bit_rate_code);
  Status(NORVALIB_CDECL* CloseDevice)(DeviceNumber);
  Status(NORVALIB_CDECL* StartHandler)(DeviceNumber, Handler*, void* context);
  Status(NORVALIB_CDECL* SetBaud)(DeviceNumber, std::uint8_t bit_rate_code);
  Status(NORVALIB_CDECL* Transmit)(DeviceNumber, Message*);
  Status(NORVALIB_CDECL* Receive)(DeviceNumber, Message*);

  void Bind(EntryPoints& library) {
    library.Require(AttachedDevices, "isCAN_AttachedDevices");
    library.Require(GetConfiguration, "isCAN_GetDriverConfiguration");
    library.Require(DeviceInit, "isCAN_DeviceInitEx");
    library.Require(CloseDevice, "isCAN_CloseDevice");
    library.Require(StartHandler, "isCAN_StartMessageHandler");
    library.Require(SetBaud, "isCAN_SetBaud");
    library.Require(Transmit, "isCAN_TransmitMessageEx");
    library.Require(Receive, "isCAN_ReceiveMessageEx");
    library.RequireUncalled({"isCAN_DeviceInit", "isCAN_SetBaudRegister", "isCAN_SetMessageID",
                             "isCAN_TransmitMessage", "isCAN_ReceiveMessage", "isCAN_SetupDevice",
                             "isCAN_SetDriverConfiguration", "isCAN_NotifyPnP",
                             "isCAN_StopMessageHandler", "isCAN_SetMessageExID"});
  }
};

constexpr bool Describes(const Configuration& entry, Kind kind) {
  return entry.kind == kind && entry.must_be_set != 0 && entry.must_be_clear == 0;
}

constexpr Message Encode(const CanMessage& frame) {
  return {frame.id, HasAnyType(frame), IsRemote(frame), LengthOf(frame), PaddedData(frame)};
}

constexpr CanMessage Decode(const Message& message, std::uint32_t timestamp) {
  return MakeFrame(message.id, {.extended = message.extended != 0, .remote = message.remote != 0},
                   message.data.data(), message.length, timestamp);
}

}  // namespace norvalib::ifak
