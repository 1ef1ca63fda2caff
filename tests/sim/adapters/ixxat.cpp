// Two devices, unless the fact "devices" says 1: a card with object id 1, a USB device with id 2.

#include "sim/adapters/stand_in.hpp"

namespace {

enum Handle : std::uintptr_t { kList = 5, kDevice, kChannel, kControl };

constexpr i32 kFailed = -1;

i32 listed;
std::atomic<bool> channel_open;

i32 Open(Handle* out, Handle handle, i32 status) {
  if (status == 0) *out = handle;
  return status;
}

}  // namespace

STDCALL_ENTRY(i32) vciEnumDeviceOpen(Handle* list) {
  listed = 0;
  return Open(list, kList, Call("vciEnumDeviceOpen()"));
}

STDCALL_ENTRY(i32) vciEnumDeviceNext(Handle list, char* info) {
  if (list != kList || listed == Number("devices", 2)) return kFailed;
  std::memset(info, 0, 304);
  Put<u64>(info, 0, ++listed);
  Put<u64>(info, 32, 0x8877665544332210 + listed);
  std::strcpy(info + 48, listed == 1 ? "iPC-I card" : "The USB-to-CAN");
  return 0;
}

STDCALL_ENTRY(i32) vciEnumDeviceClose(Handle h) { return Call("vciEnumDeviceClose(%u)", u32(h)); }

STDCALL_ENTRY(i32) vciDeviceOpen(const void* id, Handle* device) {
  return Open(device, kDevice, Call("vciDeviceOpen(%s)", Hex(id, 8).c_str()));
}

STDCALL_ENTRY(i32) vciDeviceClose(Handle h) { return Call("vciDeviceClose(%u)", u32(h)); }

STDCALL_ENTRY(i32) canChannelOpen(Handle h, u32 bus, i32 exclusive, Handle* channel) {
  channel_open = true;
  return Open(channel, kChannel, Call("canChannelOpen(%u, %u, %d)", u32(h), bus, exclusive));
}

STDCALL_ENTRY(i32) canChannelClose(Handle h) {
  channel_open = false;
  return Call("canChannelClose(%u)", u32(h));
}

STDCALL_ENTRY(i32) canChannelInitialize(Handle h, u16 rx, u16 rx_level, u16 tx, u16 tx_level) {
  return Call("canChannelInitialize(%u, %u, %u, %u, %u)", u32(h), rx, rx_level, tx, tx_level);
}

STDCALL_ENTRY(i32) canChannelActivate(Handle h, i32 on) {
  return Call("canChannelActivate(%u, %d)", u32(h), on);
}

STDCALL_ENTRY(i32) canControlOpen(Handle h, u32 bus, Handle* control) {
  return Open(control, kControl, Call("canControlOpen(%u, %u)", u32(h), bus));
}

STDCALL_ENTRY(i32) canControlClose(Handle h) { return Call("canControlClose(%u)", u32(h)); }

STDCALL_ENTRY(i32) canControlInitialize(Handle h, u8 mode, u8 btr0, u8 btr1) {
  Bus().SetBitRate(0, BitRateOf(btr0, btr1));
  return Call("canControlInitialize(%u, %u, %02X%02X)", u32(h), mode, btr0, btr1);
}

STDCALL_ENTRY(i32) canControlSetAccFilter(Handle h, i32 extended, u32 code, u32 mask) {
  return Call("canControlSetAccFilter(%u, %d, %u, %u)", u32(h), extended, code, mask);
}

STDCALL_ENTRY(i32) canControlStart(Handle h, i32 on) {
  return Call("canControlStart(%u, %d)", u32(h), on);
}

STDCALL_ENTRY(i32) canChannelSendMessage(Handle h, u32 timeout, const u8* message) {
  if (Call("canChannelSendMessage(%u, %X)", u32(h), timeout)) return kFailed;
  while (Number("fifo full") && channel_open) Bus().Sleep(5);
  const u32 info = Get<u32>(message, 8);
  if (!channel_open || (info & 0xFF)) return kFailed;
  Bus().Send(
      0,
      FrameOf(Get<u32>(message, 4), info >> 23 & 1, info >> 22 & 1, message + 12, info >> 16 & 15),
      info >> 21 & 1);
  return 0;
}

STDCALL_ENTRY(i32) canChannelReadMessage(Handle h, u32 timeout, u8* message) {
  const auto frame = h == kChannel ? Bus().Take(0, timeout) : std::nullopt;
  if (!frame) return kFailed;
  Put<u32>(message, 0, frame->time);
  Put<u32>(message, 4, frame->id);
  Put<u32>(message, 8,
           frame->flags | frame->length << 16 | frame->echo << 21 | frame->remote << 22 |
               frame->extended << 23);
  std::memcpy(message + 12, frame->data, 8);
  return 0;
}
