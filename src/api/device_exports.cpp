// Operations that the device itself carries out.

#include <cstring>

#include "api/call.hpp"

using namespace norvalib;

namespace {

/// The first DRAVUS may be flashed while it runs, and stays available afterwards.
constexpr DeviceId kFlashableInUse = 7;

constexpr std::uint32_t kEnableExtendedIdInstruction = 0xFF01;

Result Instruct(Call call, void* block, Result (cIFC::*execute)(InstructionBlock&)) {
  return call.OnObject([&](cIFC& ifc) -> Result {
    if (!block) return ErrInvalidParameter;
    if (!AwaitNetReady(ifc)) return ErrNetNotReady;
    InstructionBlock words;
    std::memcpy(words.data(), block, sizeof words);
    const Result result = Serialised(ifc, [&] { return (ifc.*execute)(words); });
    std::memcpy(block, words.data(), sizeof words);
    return result;
  });
}

std::span<NetData> NetsOf(Section& section, DeviceId device) {
  return std::span(section.Nets.Nets).subspan(FirstNetOf(device), kChannelCount);
}

bool MayFlash(Section& section, DeviceId device) {
  if (device >= kDeviceCount) return false;
  const auto nets = NetsOf(section, device);
  const bool in_use = std::ranges::any_of(nets, [](NetData& net) { return net.NetOnline != 0; });
  return (nets[0].NetPresent || nets[0].NetAvailable) && (!in_use || device == kFlashableInUse);
}

/// Under the open mutex.
Result Flash(Section& section, DeviceId device, std::string_view file) {
  // Somebody may have opened it during the wait for the mutex.
  if (!MayFlash(section, device)) return ErrGeneral;
  CommandBlock command{.CmdNet = device, .CmdCode = CmdFlashDevice};
  StoreText(command.CmdFileName, file);
  // The nets stay available, whatever the result: every device class that can be flashed serves
  // its device again when the flash is over, and none looks for it anew. Taken away, the nets
  // would be lost to every process until the service restarts.
  return CommandSender(section, device).Send(command, kLongCommandWait);
}

}  // namespace

NORVALIB_API canInstruction(uint32_t handle, void* block) {
  return Instruct(Call(__func__, handle), block, &cIFC::ExecuteInstruction);
}

NORVALIB_API canInstruction2(uint32_t handle, void* block) {
  return Instruct(Call(__func__, handle), block, &cIFC::ExecuteInstruction2);
}

NORVALIB_API canEnableHWExtendedId(uint32_t handle, uint8_t on) {
  return Call(__func__, handle).OnObject([&](cIFC& ifc) -> Result {
    if (ifc.GetNet() > 1) return ErrNotOwnNet;
    InstructionBlock block = {kEnableExtendedIdInstruction, on != 0, ifc.GetNet()};
    return Serialised(ifc, [&] { return ifc.ExecuteInstruction(block); });
  });
}

NORVALIB_API canGetHWSerialNumber(uint32_t handle, uint32_t* high, uint32_t* low) {
  return Call(__func__, handle).OnCommand(high && low, [&](cIFC& ifc) {
    return ifc.GetHWSerialNumber(*high, *low);
  });
}

NORVALIB_API canBlinkLED(uint32_t handle, int32_t first, int32_t second, int32_t third) {
  return Call(__func__, handle).WithoutAttaching().OnCommand([&](cIFC& ifc) {
    return ifc.BlinkLED(first, second, third);
  });
}

NORVALIB_API canFlashDevice(uint32_t device_index, const char* file) {
  return Call(__func__).OnSection(ErrAccessFailed, [&](Section& section) -> Result {
    if (!file) return ErrInvalidParameter;
    if (!MayFlash(section, device_index)) return ErrGeneral;
    return Serialised([&] { return Flash(section, device_index, file); }, CmdPending, kForever);
  });
}

NORVALIB_API canDownload(int32_t device_index, const char* text) {
  const auto device = static_cast<DeviceId>(device_index);
  return Call(__func__).OnSection(ErrAccessFailed, [&](Section& section) -> Result {
    if (!text) return ErrInvalidParameter;
    CommandBlock command{.CmdNet = FirstNetOf(device), .CmdCode = CmdDownload};
    StoreText(command.CmdText, std::string_view(text));
    CommandWait wait = kLongCommandWait;
    wait.rings = false;
    const auto send = [&] { return CommandSender(section, device).Send(command, wait); };
    return Serialised(send, CmdPending, kForever);
  });
}

NORVALIB_API canGetCardInformation(int32_t, char*) { return CanOk; }

NORVALIB_API canIsVirtualHw() {
  Call(__func__).Enter();
  return false;
}
