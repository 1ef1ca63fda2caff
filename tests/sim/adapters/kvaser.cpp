// The card is at library channels 2 and 3, behind two that are no use. Handle n + 20 is its
// channel n.

#include "sim/adapters/stand_in.hpp"

namespace {

constexpr i32 kNoMessage = -2, kNotFound = -3;

std::atomic<bool> initialised, echoes[2];

}  // namespace

UNCALLED_ENTRY(canReadWait)
UNCALLED_ENTRY(canWriteSync)

STDCALL_ENTRY(void) canInitializeLibrary() {
  initialised = true;
  Call("canInitializeLibrary()");
}

STDCALL_ENTRY(i32) canUnloadLibrary() {
  initialised = false;
  return Call("canUnloadLibrary()");
}

STDCALL_ENTRY(i32) canGetNumberOfChannels(i32* count) {
  *count = Number("unplugged") ? 2 : 4;
  return initialised ? 0 : kNotFound;
}

STDCALL_ENTRY(i32) canGetChannelData(i32 channel, i32 item, void* value, u32 size) {
  if (item == 4 && size == 4) {
    Put<u32>(value, 0, channel < 2 ? 1 : Number("card type", 42));
  } else if (item == 7 && size == 8) {
    Put<u64>(value, 0, 0x1122334455667700 + channel);
  } else {
    return kNotFound;
  }
  return 0;
}

STDCALL_ENTRY(i32) canOpenChannel(i32 channel, i32 flags) {
  return Call("canOpenChannel(%d, %X)", channel, flags) ? kNotFound : channel + 18;
}

STDCALL_ENTRY(i32) canClose(i32 handle) { return Call("canClose(%d)", handle); }
STDCALL_ENTRY(i32) canBusOn(i32 handle) { return Call("canBusOn(%d)", handle); }

STDCALL_ENTRY(i32) canBusOff(i32 handle) {
  Bus().SetBitRate(handle - 20, 0);
  return Call("canBusOff(%d)", handle);
}

STDCALL_ENTRY(i32) canIoCtl(i32 handle, u32 function, void* buffer, u32 size) {
  if (function == 14 && size == sizeof(void*)) {
    Put<void*>(buffer, 0, Bus().ArrivalEvent(handle - 20));
  }
  if (function == 7 && size == 4) echoes[handle - 20] = Get<u32>(buffer) == 1;
  return Call("canIoCtl(%d, %u)", handle, function);
}

STDCALL_ENTRY(i32) canSetBusParams(i32 handle, i32 code, u32 a, u32 b, u32 c, u32 d, u32 e) {
  constexpr u32 kKilobits[] = {0, 1000, 500, 250, 125, 100, 62, 50};
  Bus().SetBitRate(handle - 20, 1000 * kKilobits[-code]);
  return Call("canSetBusParams(%d, %d, %u)", handle, code, a | b | c | d | e);
}

STDCALL_ENTRY(i32) canWrite(i32 handle, i32 id, const void* data, u32 length, u32 flags) {
  if (Call("canWrite(%d, %X)", handle, flags)) return kNotFound;
  Bus().Send(handle - 20, FrameOf(id, flags & 4, flags & 1, data, length), echoes[handle - 20]);
  return 0;
}

STDCALL_ENTRY(i32) canRead(i32 handle, i32* id, void* data, u32* length, u32* flags, u32* time) {
  if (Number("unplugged")) return kNotFound;
  const auto frame = Bus().Take(handle - 20);
  if (!frame) return kNoMessage;
  *id = frame->id;
  std::memcpy(data, frame->data, 8);
  *length = frame->length;
  *flags = frame->flags | (frame->extended ? 4 : 2) | If(frame->remote, 1) | If(frame->echo, 0x40);
  *time = frame->time;
  return 0;
}
