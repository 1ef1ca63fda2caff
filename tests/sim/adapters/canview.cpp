// A frame's flags are added to its kind.

#include "sim/adapters/stand_in.hpp"

namespace {

using Text = const char*;
using OnMessage = void NORVALIB_STDCALL(u32, i8, u32, const u8*, u32, u32);
using OnOther = void NORVALIB_STDCALL(u32, u32, u32);

OnMessage* on_message;
OnOther* on_other;
bool echoes;

void Deliver() {
  while (const auto frame = Bus().Take(0)) {
    on_other(1, 2, 3);
    on_message(77, frame->flags | If(frame->extended, 2) | If(frame->echo, 32), frame->id,
               frame->data, frame->length, 88);
  }
}

}  // namespace

STDCALL_ENTRY(i8) DLL_Init(u32 a, u32 b) { return Call("DLL_Init(%u, %u)", a, b); }

STDCALL_ENTRY(i8)
OpenDeviceConnection(Text port, Text name, u32 a, u32 b, Text c, Text d, Text e, Text f, Text g,
                     u32 h) {
  return Call("OpenDeviceConnection(%s, %s, %u, %u, %s, %s, %s, %s, %s, %u)", port, name, a, b, c,
              d, e, f, g, h);
}

STDCALL_ENTRY(i8) CloseDeviceConnection(Text port, Text name) {
  Bus().Listen(nullptr);
  return Call("CloseDeviceConnection(%s, %s)", port, name);
}

STDCALL_ENTRY(i8) InitCallBackProc(Text port, OnMessage* first, OnOther* second) {
  on_message = first;
  on_other = second;
  Bus().Listen(Deliver);
  return Call("InitCallBackProc(%s)", port);
}

STDCALL_ENTRY(i8) SetDeviceCanBaudRate(Text port, Text rate, u32 a, u32 b, u32 c) {
  Bus().SetBitRate(0, 1000 * std::atoi(rate));
  return Call("SetDeviceCanBaudRate(%s, %s, %u)", port, rate, a | b | c);
}

STDCALL_ENTRY(i8) SetDeviceOutput(Text port, u32 on) {
  return Call("SetDeviceOutput(%s, %u)", port, on);
}

STDCALL_ENTRY(i8) SetCANChannelID(Text port, u32 a, u32 b, u32 c, u32 d) {
  return Call("SetCANChannelID(%s, %u, %u, %u, %u)", port, a, b, c, d);
}

STDCALL_ENTRY(i8) SetCANChannelMask(Text port, u32 a, u32 b, u32 c, u32 d) {
  return Call("SetCANChannelMask(%s, %u, %u, %u, %u)", port, a, b, c, d);
}

STDCALL_ENTRY(i8) SetEchoTransmitMessage(Text port, u32 on) {
  echoes = on && !Number("silent");
  return Call("SetEchoTransmitMessage(%s, %u)", port, on);
}

STDCALL_ENTRY(i8) ResetDevice(Text port) { return Call("ResetDevice(%s)", port); }

STDCALL_ENTRY(i8) ResetCanController(Text port, u32 a) {
  return Call("ResetCanController(%s, %u)", port, a);
}

STDCALL_ENTRY(i8)
CanMessageTransmit(Text port, u32 flags, u32 id, const u8* data, u32 length, u32 a) {
  const i8 status = Call("CanMessageTransmit(%s, %u, %u)", port, flags, a);
  Bus().Send(0, FrameOf(id, flags & 2, flags & 4, data, length), echoes);
  return status;
}
