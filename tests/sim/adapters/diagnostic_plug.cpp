// A frame's flags are its skip flag, and its time is in µs.

#include "sim/adapters/stand_in.hpp"

namespace {

using Callback = void NORVALIB_STDCALL(u32, u8, u8, u8, u8, const u8*, double, u8, void*);

Callback* callback;
void* context;

void Deliver() {
  while (const auto frame = Bus().Take(0)) {
    callback(frame->id, frame->length, frame->extended, frame->remote, frame->echo, frame->data,
             frame->time / 1e6, frame->flags, context);
  }
}

}  // namespace

UNCALLED_ENTRY(DLLCloseDriver)
UNCALLED_ENTRY(DLLResetHardware)

STDCALL_ENTRY(i32) DLLOpenDriver() { return Call("DLLOpenDriver()"); }

STDCALL_ENTRY(i32) DLLSetRxCallback(Callback* new_callback, void* new_context) {
  callback = new_callback;
  context = new_context;
  return Call("DLLSetRxCallback()");
}

STDCALL_ENTRY(i32) DLLCheckIfHardwareExist(u32 argument) {
  return Call("DLLCheckIfHardwareExist(%u)", argument);
}

STDCALL_ENTRY(i32) DLLOpenHardware() {
  const i32 status = Call("DLLOpenHardware()");
  if (status <= 0) Bus().Listen(Deliver);
  return status;
}

STDCALL_ENTRY(i32) DLLCloseHardware() {
  Bus().Listen(nullptr);
  return Call("DLLCloseHardware()");
}

STDCALL_ENTRY(i32) DLLInitBaud(u32 channel, u32 bit_rate) {
  Bus().SetBitRate(channel, bit_rate);
  return Call("DLLInitBaud(%u)", channel);
}

STDCALL_ENTRY(i32) DLLGetHWSerialNumber(u32* serial) {
  *serial = 0x12345678;
  return Call("DLLGetHWSerialNumber()");
}

STDCALL_ENTRY(i32) DLLTransmit(u32 id, u8 length, u8 extended, u8 remote, const u8* data) {
  Bus().Send(0, FrameOf(id, extended, remote, data, length), true);
  return Call("DLLTransmit()");
}
