#pragma once

#include <optional>

#include "base/library_binding.hpp"
#include "devices/adapters/frame_fields.hpp"

namespace norvalib::canview {

inline constexpr char kLibrary[] = "RMsys_ComDeviceDriver_CANviewUsb.dll";

using Status = std::int8_t;
using Word = std::uint32_t;
using Text = const char*;

/// In kbit/s, by index. Null where the box has no such rate.
inline constexpr std::array<Text, 9> kBitRateTexts = {"1000",  "800", "500", "250", "125",
                                                      nullptr, "50",  "20",  "10"};

/// All but Init take the name of the serial port first.
struct Api {
  using OnMessage = void NORVALIB_STDCALL(Word, std::int8_t kind, Word id, const std::uint8_t* data,
                                          std::uint8_t length, Word);
  using OnOther = void NORVALIB_STDCALL(Word, Word, Word);
  using SetFilterWord = Status NORVALIB_STDCALL(Text, Word filter, Word, Word value, Word);
  using SetSwitch = Status NORVALIB_STDCALL(Text, Word);

  Status(NORVALIB_STDCALL* Init)(Word, Word);
  Status(NORVALIB_STDCALL* OpenConnection)(Text, Text device, Word timeout, Word, Text baud,
                                           Text parity, Text handshake, Text data_bits,
                                           Text stop_bits, Word terminator);
  Status(NORVALIB_STDCALL* CloseConnection)(Text, Text device);
  Status(NORVALIB_STDCALL* SetCallbacks)(Text, OnMessage*, OnOther*);
  Status(NORVALIB_STDCALL* ResetDevice)(Text);
  Status(NORVALIB_STDCALL* SetBitRate)(Text, Text bit_rate, Word, Word, Word);
  Status(NORVALIB_STDCALL* Transmit)(Text, Word flags, Word id, const std::uint8_t* data,
                                     Word length, Word);
  SetSwitch *ResetController, *SetOutput, *SetEcho;
  SetFilterWord *SetFilterId, *SetFilterMask;

  void Bind(EntryPoints& library) {
    library.Require(Init, "DLL_Init");
    library.Require(OpenConnection, "OpenDeviceConnection");
    library.Require(CloseConnection, "CloseDeviceConnection");
    library.Require(SetCallbacks, "InitCallBackProc");
    library.Require(ResetDevice, "ResetDevice");
    library.Require(SetBitRate, "SetDeviceCanBaudRate");
    library.Require(Transmit, "CanMessageTransmit");
    library.Require(ResetController, "ResetCanController");
    library.Require(SetOutput, "SetDeviceOutput");
    library.Require(SetEcho, "SetEchoTransmitMessage");
    library.Require(SetFilterId, "SetCANChannelID");
    library.Require(SetFilterMask, "SetCANChannelMask");
  }
};

constexpr Word FlagsOf(const CanMessage& frame) {
  constexpr Word kExtended = 2, kRemote = 4;
  return BitsIf(HasAnyType(frame), kExtended) | BitsIf(IsRemote(frame), kRemote);
}

/// Empty for a message that is no frame.
constexpr std::optional<FrameKind> DecodeKind(std::int8_t kind) {
  constexpr int kIgnored = 1, kExtended = 2, kEcho = 32;
  if (kind & ~(kIgnored | kExtended | kEcho)) return std::nullopt;
  return FrameKind{.extended = (kind & kExtended) != 0, .echo = (kind & kEcho) != 0};
}

}  // namespace norvalib::canview
