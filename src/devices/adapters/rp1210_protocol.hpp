#pragma once

#include <optional>

#include "base/library_binding.hpp"
#include "devices/adapters/frame_fields.hpp"

namespace norvalib::rp1210 {

using Status = std::int16_t;
inline constexpr Status kReceiveQueueFull = -139;

using Client = std::int16_t;
inline constexpr Client kNoClient = -1;

/// Any other result of a connect is an error code.
constexpr bool IsClient(Client client) { return client >= 0 && client < 128; }

enum class Command : std::int16_t { PassAll = 3, EchoTransmitted = 16, AdapterSetup = 215 };

/// For a message of either direction, and for the hardware status.
using Buffer = std::array<std::uint8_t, 18>;

struct Api {
  using Fetch = Status NORVALIB_STDCALL(Client, std::uint8_t*, std::int16_t size,
                                        std::int16_t block);

  Client(NORVALIB_STDCALL* Connect)(void* window, std::int16_t device, const char* protocol,
                                    std::int32_t tx_size, std::int32_t rx_size,
                                    std::int16_t application_packetises);
  Status(NORVALIB_STDCALL* Disconnect)(Client);
  Status(NORVALIB_STDCALL* SendCommand)(Command, Client, std::uint8_t*, std::int16_t size);
  Status(NORVALIB_STDCALL* Send)(Client, std::uint8_t*, std::int16_t size, std::int16_t notify,
                                 std::int16_t block);
  Fetch *Read, *GetHardwareStatus;

  /// May be null.
  Status(NORVALIB_STDCALL* ReadSerialNumber)(Client, char* text);

  void Bind(EntryPoints& library) {
    library.Require(Connect, "RP1210_ClientConnect");
    library.Require(Disconnect, "RP1210_ClientDisconnect");
    library.Require(SendCommand, "RP1210_SendCommand");
    library.Require(Send, "RP1210_SendMessage");
    library.Require(Read, "RP1210_ReadMessage");
    library.Require(GetHardwareStatus, "RP1210_GetHardwareStatus");
    library.Allow(ReadSerialNumber, "RP1210_ReadSerialNumber");
    library.RequireUncalled({"RP1210_ReadVersion", "RP1210_GetErrorMsg",
                             "RP1210_ReadDetailedVersion", "RP1210_GetLastErrorMsg"});
  }
};

/// Of the type byte and the identifier, which come before the data in both directions.
constexpr std::size_t HeaderSize(bool extended) { return extended ? 5 : 3; }

/// Gives the size of the message.
constexpr std::size_t Encode(const CanMessage& frame, Buffer& message) {
  const bool extended = HasAnyType(frame);
  message[0] = extended;
  if (extended) {
    StoreBig<std::uint32_t>(message, 1, frame.id);
  } else {
    StoreBig<std::uint16_t>(message, 1, static_cast<std::uint16_t>(frame.id));
  }
  std::ranges::copy(DataOf(frame), &message[HeaderSize(extended)]);
  return HeaderSize(extended) + LengthOf(frame);
}

/// Empty when `size`, which may be anything, is not that of a frame. The time is the adapter's.
constexpr std::optional<CanMessage> Decode(const Buffer& message, std::size_t size) {
  constexpr std::size_t kEchoAt = 4, kTypeAt = 5, kIdAt = 6;
  const bool extended = message[kTypeAt] != 0;
  const std::size_t data_at = kTypeAt + HeaderSize(extended);
  if (size < data_at || size > data_at + kMaxDataLength) return std::nullopt;
  const std::uint32_t id =
      extended ? LoadBig<std::uint32_t>(message, kIdAt) : LoadBig<std::uint16_t>(message, kIdAt);
  return MakeFrame(id, {.extended = extended, .echo = message[kEchoAt] != 0}, &message[data_at],
                   size - data_at, LoadLittle<std::uint32_t>(message));
}

constexpr bool SaysBusOff(const Buffer& hardware_status) {
  constexpr std::size_t kCanStatusAt = 6;
  constexpr std::uint8_t kBusOff = 0x04;
  return hardware_status[kCanStatusAt] & kBusOff;
}

}  // namespace norvalib::rp1210
