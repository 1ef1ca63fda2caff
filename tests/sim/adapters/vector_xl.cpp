// Port n + 10 is channel n, whose mask has bit n + 32. A status above 0 is the event's tag.

#include "sim/adapters/stand_in.hpp"

namespace {

bool active[2];

u32 ChannelOf(u64 mask) { return static_cast<u32>(mask >> 33); }

i16 CallOnPort(const char* name, i32 port, u64 mask, const std::string& more = "") {
  return Call("%s(%d, %llX%s)", name, port, static_cast<unsigned long long>(mask), more.c_str());
}

}  // namespace

STDCALL_ENTRY(i16) xlOpenDriver() { return Call("xlOpenDriver()"); }

STDCALL_ENTRY(u64) xlGetChannelMask(i32 type, i32 index, i32 channel) {
  return Call("xlGetChannelMask(%d, %d, %d)", type, index, channel) ? 0 : u64{1} << (32 + channel);
}

STDCALL_ENTRY(i32) xlGetChannelIndex(i32 type, i32 index, i32 channel) {
  return Call("xlGetChannelIndex(%d, %d, %d)", type, index, channel);
}

STDCALL_ENTRY(i16) xlGetDriverConfig(u8* config) {
  std::memset(config, 0, 14576);
  Put<u32>(config, 4, Number("channels", 3));
  for (u32 i = 0; i < 64; ++i) Put<u32>(config, 48 + 227 * i + 147, 7000 + i);
  return Call("xlGetDriverConfig()");
}

STDCALL_ENTRY(i16)
xlOpenPort(i32* port, const char* name, u64 mask, u64* permission, u32 queue, u32 version,
           u32 bus) {
  *port = 10 + ChannelOf(mask);
  return Call("xlOpenPort(%s, %u, %u, %u, %u, %u)", name, ChannelOf(mask), *permission == mask,
              queue, version, bus);
}

STDCALL_ENTRY(i16) xlSetNotification(i32 port, void** event, i32 level) {
  *event = Bus().ArrivalEvent(port - 10);
  return Call("xlSetNotification(%d, %d)", port, level);
}

STDCALL_ENTRY(i16) xlCanSetChannelBitrate(i32 port, u64 mask, u32 bit_rate) {
  if (active[port - 10]) return 255;
  Bus().SetBitRate(ChannelOf(mask), bit_rate);
  return CallOnPort("xlCanSetChannelBitrate", port, mask);
}

STDCALL_ENTRY(i16) xlActivateChannel(i32 port, u64 mask, u32 bus, u32 flags) {
  const std::string more = ", " + std::to_string(bus) + ", " + std::to_string(flags);
  const i16 status = CallOnPort("xlActivateChannel", port, mask, more);
  active[port - 10] = status == 0;
  return status;
}

STDCALL_ENTRY(i16) xlDeactivateChannel(i32 port, u64 mask) {
  active[port - 10] = false;
  return CallOnPort("xlDeactivateChannel", port, mask);
}

STDCALL_ENTRY(i16) xlClosePort(i32 port) { return Call("xlClosePort(%d)", port); }

STDCALL_ENTRY(i16) xlCanTransmit(i32 port, u64 mask, u32* count, u8* event) {
  if (CallOnPort("xlCanTransmit", port, mask) || *count != 1 || event[0] != 10) return 255;
  const u32 id = Get<u32>(event, 16);
  Bus().Send(port - 10,
             FrameOf(id & 0x7FFFFFFF, id >> 31, Get<u16>(event, 20) == 0x10, event + 32,
                     Get<u16>(event, 22)),
             true);
  return 0;
}

STDCALL_ENTRY(i16) xlReceive(i32 port, u32* count, u8* event) {
  const auto frame = *count == 1 ? Bus().Take(port - 10) : std::nullopt;
  if (!frame) return 10;
  std::memset(event, 0, 48);
  event[0] = frame->status ? frame->status : 1;
  Put<u64>(event, 8, frame->time);
  Put<u32>(event, 16, frame->id | If(frame->extended, 0x80000000));
  Put<u16>(event, 20, frame->flags | If(frame->remote, 0x10) | If(frame->echo, 0x40));
  Put<u16>(event, 22, frame->length);
  std::memcpy(event + 32, frame->data, 8);
  return 0;
}
