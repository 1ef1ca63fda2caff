// Client n + 30 is the adapter's channel n, counted from 0. Client 40 is the one without a channel.

#include "sim/adapters/stand_in.hpp"

namespace {

constexpr i16 kFirstClient = 30, kOtherClient = 40, kInvalidClient = 129;

std::atomic<bool> connected[4], echoes[4];

bool IsConnected(i16 client) {
  return client >= kFirstClient && client < kFirstClient + 4 && connected[client - kFirstClient];
}

u32 ValueIn(const char* protocol, const char* name, u32 otherwise) {
  const char* at = std::strstr(protocol, name);
  return at ? std::atoi(at + std::strlen(name)) : otherwise;
}

}  // namespace

UNCALLED_ENTRY(RP1210_ReadVersion)
UNCALLED_ENTRY(RP1210_GetErrorMsg)
UNCALLED_ENTRY(RP1210_ReadDetailedVersion)
UNCALLED_ENTRY(RP1210_GetLastErrorMsg)

STDCALL_ENTRY(i16)
RP1210_ClientConnect(void* window, i16 device, const char* protocol, i32 tx, i32 rx, i16 packets) {
  const i16 error = Call("RP1210_ClientConnect(%d, %s, %d)", device, protocol,
                         (window != nullptr) | tx | rx | packets);
  if (error || device == 217) return error ? error : kOtherClient;
  const u32 channel = ValueIn(protocol, "Channel=", device == 20 ? 2 : 1) - 1;
  const u32 rate = ValueIn(protocol, "Baud=", 250);
  Bus().SetBitRate(channel, rate <= 1000 ? 1000 * rate : rate);
  connected[channel] = true;
  return kFirstClient + channel;
}

STDCALL_ENTRY(i16) RP1210_ClientDisconnect(i16 client) {
  if (IsConnected(client)) connected[client - kFirstClient] = false;
  return Call("RP1210_ClientDisconnect(%d)", client);
}

STDCALL_ENTRY(i16) RP1210_SendCommand(i16 command, i16 client, const u8* bytes, i16 size) {
  if (command == 16 && IsConnected(client)) echoes[client - kFirstClient] = bytes[0];
  return Call("RP1210_SendCommand(%d, %d, %s)", command, client, Hex(bytes, size).c_str());
}

STDCALL_ENTRY(i16) RP1210_SendMessage(i16 client, const u8* message, i16 size, i16 a, i16 block) {
  if (Call("RP1210_SendMessage(%d, %s, %d, %d)", client, Hex(message, size).c_str(), a, block) ||
      !IsConnected(client)) {
    return kInvalidClient;
  }
  const int id_size = message[0] ? 4 : 2;
  Bus().Send(client - kFirstClient,
             FrameOf(GetBig(message + 1, id_size), message[0], false, message + 1 + id_size,
                     size - 1 - id_size),
             echoes[client - kFirstClient]);
  return 0;
}

STDCALL_ENTRY(i16) RP1210_ReadMessage(i16 client, u8* message, i16 size, i16 block) {
  if (size != 18 || block != 1) std::abort();
  if (Number("reads hang")) Call("hanging read");
  while (IsConnected(client)) {
    const auto frame = Bus().Take(client - kFirstClient, 10);
    if (!frame) continue;
    if (frame->status) return frame->status;
    const int id_size = frame->extended ? 4 : 2;
    Put<u32>(message, 0, frame->time);
    message[4] = frame->echo;
    message[5] = frame->extended;
    PutBig(message + 6, id_size, frame->id);
    std::memcpy(message + 6 + id_size, frame->data, 8);
    return 6 + id_size + frame->length;
  }
  // Whoever unloads the library without waiting for its reader now crashes.
  do {
    Bus().Sleep(20);
  } while (Number("reads hang"));
  return -kInvalidClient;
}

// Noted only when asked for, since it comes every 100 ms.
STDCALL_ENTRY(i16) RP1210_GetHardwareStatus(i16 client, u8* status, i16 size, i16 block) {
  if (Number("note status")) Call("RP1210_GetHardwareStatus(%d)", client);
  std::memset(status, 0xFF, size);
  status[6] = Number("bus off") ? 0x04 : 0xFB;
  return block;
}

STDCALL_ENTRY(i16) RP1210_ReadSerialNumber(i16 client, char* text) {
  std::strcpy(text, "123456");
  return Call("RP1210_ReadSerialNumber(%d)", client);
}
