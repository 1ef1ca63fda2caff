// The USB hardware has handle 3. The facts "client N" and "net N" name what others have left.

#include "sim/adapters/stand_in.hpp"

namespace {

constexpr u32 kFailed = 0x1C00;
constexpr u8 kOwnClient = 9;

struct Names {
  std::string& operator[](u8 handle) {
    if (!names[handle]) names[handle] = Bus().Fact(kind + std::to_string(handle), "");
    return *names[handle];
  }

  u32 Get(u8 handle, u16 parameter, char* name, u16 size) {
    if (parameter != 3 || (*this)[handle].empty()) return kFailed;
    std::snprintf(name, size, "%s", (*this)[handle].c_str());
    return 0;
  }

  const char* kind;
  std::optional<std::string> names[33];
};

Names clients{"client "}, nets{"net "};
u8 connected_net;
bool self_reception;

}  // namespace

UNCALLED_ENTRY(CAN_SetClientFilter)

STDCALL_ENTRY(u32) CAN_SetDeviceName(const char* name) {
  return Call("CAN_SetDeviceName(%s)", name);
}

STDCALL_ENTRY(u32) CAN_GetHwParam(u8 hardware, u16 parameter, u32* value, u16) {
  *value = hardware == Number("usb hardware", 3) ? 0x201 : 0x101;
  return parameter == 2 && hardware != 2 ? 0 : kFailed;
}

STDCALL_ENTRY(u32) CAN_GetClientParam(u8 client, u16 parameter, char* name, u16 size) {
  return clients.Get(client, parameter, name, size);
}

STDCALL_ENTRY(u32) CAN_GetNetParam(u8 net, u16 parameter, char* name, u16 size) {
  return nets.Get(net, parameter, name, size);
}

STDCALL_ENTRY(u32) CAN_RegisterClient(const char* name, u32 window, u8* client) {
  *client = kOwnClient;
  clients[kOwnClient] = name;
  return Call("CAN_RegisterClient(%s, %u)", name, window);
}

STDCALL_ENTRY(u32) CAN_RemoveClient(u8 client) {
  clients[client].clear();
  if (client == kOwnClient) Bus().UseArrivalEvent(0, nullptr);
  return Call("CAN_RemoveClient(%u)", client);
}

STDCALL_ENTRY(u32) CAN_SetClientParam(u8 client, u16 parameter, std::uintptr_t value) {
  if (parameter == 26) Bus().UseArrivalEvent(0, reinterpret_cast<void*>(value));
  if (parameter == 28) self_reception = value;
  return Call("CAN_SetClientParam(%u, %u, %u)", client, parameter,
              parameter == 26 ? value != 0 : u32(value));
}

STDCALL_ENTRY(u32) CAN_SetHwParam(u8 hardware, u16 parameter, std::uintptr_t value) {
  return Call("CAN_SetHwParam(%u, %u, %u)", hardware, parameter, u32(value));
}

STDCALL_ENTRY(u32) CAN_RegisterNet(u8 net, const char* name, u8 hardware, u16 timing) {
  if (Call("CAN_RegisterNet(%u, %s, %u, %04X)", net, name, hardware, timing)) return kFailed;
  nets[net] = name;
  Bus().SetBitRate(0, BitRateOf(timing >> 8, timing & 0xFF));
  return 0;
}

STDCALL_ENTRY(u32) CAN_RemoveNet(u8 net) {
  nets[net].clear();
  return Call("CAN_RemoveNet(%u)", net);
}

STDCALL_ENTRY(u32) CAN_ConnectToNet(u8 client, const char* name, u8* net) {
  if (clients[client].empty() || nets[*net] != name) return kFailed;
  connected_net = *net;
  return Call("CAN_ConnectToNet(%u, %s)", client, name);
}

STDCALL_ENTRY(u32) CAN_DisconnectFromNet(u8 client, u8 net) {
  return Call("CAN_DisconnectFromNet(%u, %u)", client, net);
}

STDCALL_ENTRY(u32) CAN_RegisterMsg(u8 client, u8 net, const u8* first, const u8* last) {
  return Call("CAN_RegisterMsg(%u, %u, %s, %s)", client, net, Hex(first, 5).c_str(),
              Hex(last, 5).c_str());
}

STDCALL_ENTRY(u32) CAN_Write(u8 client, u8 net, const u8* message, const u8* time) {
  if (Call("CAN_Write(%u, %u, %s)", client, net, Hex(time, 8).c_str())) return kFailed;
  Bus().Send(0, FrameOf(Get<u32>(message), message[4] & 2, message[4] & 1, message + 6, message[5]),
             self_reception);
  return 0;
}

// A frame's time is in microseconds.
STDCALL_ENTRY(u32) CAN_Read(u8 client, u8* message, u8* net, u8* time) {
  const auto frame = client == kOwnClient ? Bus().Take(0) : std::nullopt;
  if (!frame) return 0x20;
  Put<u32>(message, 0, frame->id);
  message[4] = frame->flags | If(frame->extended, 2) | If(frame->remote, 1);
  message[5] = frame->length;
  std::memcpy(message + 6, frame->data, 8);
  *net = frame->echo ? 0 : connected_net;
  Put<u32>(time, 0, frame->time / 1000);
  Put<u16>(time, 4, 0xEEEE);
  Put<u16>(time, 6, frame->time % 1000);
  return frame->status;
}
