// The open and close commands, which start a device for its first handle and stop it after its
// last.

#include "core/hwc.hpp"

namespace norvalib {
namespace {

constexpr InstructionBlock kUsbOfflineInstruction = {0xFD, 0, 0, 0xFF};
constexpr std::uint32_t kNoPort = 0;

void ForgetSubstitutes(NetTable& nets) {
  nets.RedirDravus2x4 = 0;
  nets.RedirPellaro = 0;
  nets.RedirDravusVH = 0;
}

}  // namespace

Result cHWC::Open(CommandBlock& command) {
  const std::lock_guard lock(ConfigLock);
  const Slot slot = command.CmdHandleSlot;
  std::optional<Channel> channel = ChannelOf(command.CmdNet);

  ForgetAbandonedHandles(slot);
  if (const auto stale = ChannelOfSlot(slot)) {
    ForgetHandle(*stale, slot);
    RxRingView(Shared(), slot).Reset();
  }

  if (const Result result = StartDevice(*channel); result != CanOk) return result;
  if (command.CmdPortSelector != kNoPort) channel = ChannelForPort(command.CmdPortSelector);
  if (!channel) return ErrNoFreePort;

  command.CmdNet = NetNumber(*channel);
  NetData& net = NetOf(*channel);
  if (net.NetOwnerSlot == kNoOwner) net.NetOwnerSlot = static_cast<std::int32_t>(slot);
  CreateHandleObjects(slot, *channel);
  net.NetErrorFlags = 0;
  MarkActivity();
  return CanOk;
}

Result cHWC::StartDevice(Channel needed) {
  if (IsRunning()) return needed < GetChannelCount() ? CanOk : ErrNetNotAvailable;
  if (const Result result = ResetHardware(); result != CanOk) return result;
  if (const Result result = StartThreads(); result != CanOk) return result;
  if (needed >= GetChannelCount()) {
    StopThreads();
    SetNets(&NetData::NetOnline, {0, 0, 0});
    return ErrNetNotAvailable;
  }
  StartBusloadThread();
  context_.device_started.Set();
  return CanOk;
}

std::optional<Channel> cHWC::ChannelForPort(std::uint32_t selector) {
  for (const std::uint32_t wanted : {selector, kNoPort}) {
    for (Channel channel = 0; channel < kChannelCount; ++channel) {
      if (NetOf(channel).NetPortSelector != wanted) continue;
      NetOf(channel).NetPortSelector = selector;
      return channel;
    }
  }
  return std::nullopt;
}

// The sweep may close a slot whose open never arrived, or whose net the open has changed.
Result cHWC::Close(Slot slot) {
  const std::lock_guard lock(ConfigLock);
  ForgetAbandonedHandles(slot);
  if (const auto channel = ChannelOfSlot(slot)) CloseOnChannel(*channel, slot);
  return CanOk;
}

// A slot is freed without this device when it was too slow to answer the close. Left here, the
// handle would own its net and keep the device running for ever.
void cHWC::ForgetAbandonedHandles(Slot except) {
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    std::vector<Slot> abandoned;
    channels_[channel].handles.ForEach([&](const OpenHandle& handle) {
      const bool is_here = DeviceOf(Shared().NetOfSlot(handle.slot)) == DeviceIndex;
      if (!is_here && handle.slot != except) abandoned.push_back(handle.slot);
    });
    for (const Slot slot : abandoned) ForgetHandle(channel, slot);
  }
}

/// Leaves the slot's entries alone, which may be another handle's by now.
void cHWC::ForgetHandle(Channel channel, Slot slot) {
  LeaveNet(channel, slot);
  channels_[channel].handles.Remove(slot);
  recorder_.StopRecording(slot);
}

void cHWC::LeaveNet(Channel channel, Slot slot) {
  NetData& net = NetOf(channel);
  const auto heir = channels_[channel].handles.HighestOtherThan(slot);
  if (!heir) {
    ForgetNetFrames(channel);
    if (channels_[channel].may_run.exchange(false)) StopChannel(channel);
    net.NetBaudSet = 0;
    net.NetOwnerSlot = kNoOwner;
    net.NetPortSelector = kNoPort;
  } else if (net.NetOwnerSlot == static_cast<std::int32_t>(slot)) {
    net.NetOwnerSlot = static_cast<std::int32_t>(*heir);
  }
}

void cHWC::CloseOnChannel(Channel channel, Slot slot) {
  LeaveNet(channel, slot);
  if (OpenHandleCount() == 1 && IsRunning() && !bridge_.HasAnyEntries()) {
    StopDevice();
    InfoOf(channel).NetLastFrameTime = 0;
  }
  ReleaseHandleObjects(slot, channel);
  recorder_.StopRecording(slot);
}

void cHWC::StopDevice() {
  if (DeviceTypeCode == DeviceType::Usb) {
    // Its idle watchdog closes it later.
    InstructionBlock offline = kUsbOfflineInstruction;
    ExecuteInstruction(offline);
    ResetDeviceState();
    ForgetSubstitutes(Shared().Nets);
  } else {
    StopBusloadThread();
    StopThreads();
    CloseDriver();
    ResetDeviceState();
    SetNets(&NetData::NetOnline, {0, 0, 0});
  }
  SetNets(&NetData::NetBaudSet, {0, 0, 0});
  for (ChannelState& channel : channels_) {
    channel.may_run = false;
    channel.tx->Discard();
  }
  ClearWords(Info().FrameCounters);
}

void cHWC::CreateHandleObjects(Slot slot, Channel channel) {
  channels_[channel].handles.Add({slot, NetNumber(channel), Shared().OfSlot(slot)});
}

void cHWC::ReleaseHandleObjects(Slot slot, Channel channel) {
  channels_[channel].handles.Remove(slot);
  // A close that took very long may find its slot in use on another device.
  const Net net = Shared().NetOfSlot(slot);
  if (net < kNetCount && DeviceOf(net) != DeviceIndex) return;
  ResetSlot(Shared(), slot);
  Shared().Handles.HandleNet[slot] = 0;
}

bool cHWC::IsRunning() const {
  return NetOf(0).NetOnline || NetOf(1).NetOnline || NetOf(2).NetOnline;
}

std::optional<Channel> cHWC::ChannelOfSlot(Slot slot) const {
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    if (channels_[channel].handles.Contains(slot)) return channel;
  }
  return std::nullopt;
}

std::size_t cHWC::OpenHandleCount() const {
  std::size_t count = 0;
  for (const ChannelState& channel : channels_) count += channel.handles.Count();
  return count;
}

}  // namespace norvalib
