// The usable entries are 4 (USB) and 3 (PCI).

#include "sim/adapters/stand_in.hpp"

namespace {

using Handler = void NORVALIB_CDECL(u32, void*);

Handler* handler;
void* context;
i32 listed;

}  // namespace

UNCALLED_ENTRY(isCAN_DeviceInit)
UNCALLED_ENTRY(isCAN_SetBaudRegister)
UNCALLED_ENTRY(isCAN_SetMessageID)
UNCALLED_ENTRY(isCAN_TransmitMessage)
UNCALLED_ENTRY(isCAN_ReceiveMessage)
UNCALLED_ENTRY(isCAN_SetupDevice)
UNCALLED_ENTRY(isCAN_SetDriverConfiguration)
UNCALLED_ENTRY(isCAN_NotifyPnP)
UNCALLED_ENTRY(isCAN_StopMessageHandler)
UNCALLED_ENTRY(isCAN_SetMessageExID)

CDECL_ENTRY(u8) isCAN_AttachedDevices(u8 search, u8* device) {
  if (search != 128) listed = search == 64 ? 0 : 99;
  device[0] = ++listed;
  return listed > Number("devices", 2);
}

CDECL_ENTRY(u8) isCAN_GetDriverConfiguration(u8 number, u8* entry) {
  constexpr u8 kEntries[5][7] = {{1, 0, 0, 0, 0, 1, 0},
                                 {1, 0, 0, 0, 0, 0, 0},
                                 {1, 0, 0, 0, 0, 1, 1},
                                 {2, 0, 0, 0, 0, 1, 0},
                                 {1, 9, 9, 9, 9, 7, 0}};
  if (number >= 5) return 1;
  std::memcpy(entry, kEntries[number], 7);
  return number == 0;
}

CDECL_ENTRY(u8) isCAN_DeviceInitEx(u8 number, u8 code) {
  return Call("isCAN_DeviceInitEx(%u, %u)", number, code);
}

CDECL_ENTRY(u8) isCAN_StartMessageHandler(u8 number, Handler* new_handler, void* new_context) {
  handler = new_handler;
  context = new_context;
  Bus().Listen([] { handler(0, context); });
  return Call("isCAN_StartMessageHandler(%u)", number);
}

CDECL_ENTRY(u8) isCAN_CloseDevice(u8 number) {
  Bus().Listen(nullptr);
  return Call("isCAN_CloseDevice(%u)", number);
}

CDECL_ENTRY(u8) isCAN_SetBaud(u8 number, u8 code) {
  constexpr u32 kKilobits[] = {5, 10, 20, 50, 100, 125, 250, 500, 800, 1000};
  Bus().SetBitRate(0, 1000 * kKilobits[code]);
  return Call("isCAN_SetBaud(%u, %u)", number, code);
}

CDECL_ENTRY(u8) isCAN_TransmitMessageEx(u8 number, const u8* message) {
  if (Call("isCAN_TransmitMessageEx(%u, %X)", number, Get<u32>(message))) return 1;
  while (Number("sends hang")) Bus().Sleep(1);
  Bus().Send(0, FrameOf(Get<u32>(message), message[4], message[5], message + 7, message[6]), false);
  return 0;
}

CDECL_ENTRY(u8) isCAN_ReceiveMessageEx(u8, u8* message) {
  const auto frame = Bus().Take(0);
  if (!frame) return 8;
  Put<u32>(message, 0, frame->id);
  message[4] = If(frame->extended, 0x80);
  message[5] = If(frame->remote, 0x80);
  message[6] = frame->length;
  std::memcpy(message + 7, frame->data, 8);
  return 0;
}
