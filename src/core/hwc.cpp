#include "core/hwc.hpp"

#include "base/object_names.hpp"
#include "core/bit_timing.hpp"

namespace norvalib {
namespace {

constexpr Millis kBusloadPeriod = 1s;

/// The handles of the third channel get no load of their own.
constexpr Channel kChannelsWithFilteredLoad = 2;

}  // namespace

cHWC::cHWC(DeviceContext& context, DeviceId index, DeviceType type)
    : DeviceIndex(index), DeviceTypeCode(type), context_(context), bridge_(context.section, index) {
  InitDevice();
}

void cHWC::InitDevice() { SetNets(&NetData::NetOwnerSlot, {kNoOwner, kNoOwner, kNoOwner}); }

void cHWC::CreateDeviceObjects() {
  if (inbox_) return;
  for (Channel channel = 0; channel < kChannelCount; ++channel) {
    channels_[channel].tx.emplace(Shared(), NetNumber(channel));
    channels_[channel].distribution_mutex = NamedMutex::Create(DistMutexName(NetNumber(channel)));
  }
  inbox_.emplace(Shared(), DeviceIndex);
}

void cHWC::StartConfigThread() {
  CreateDeviceObjects();
  const auto serve = [this] {
    while (config_thread_.Running()) DispatchConfigCommand();
  };
  config_thread_.Start(serve, inbox_->Doorbell());
}

void cHWC::WithdrawUnlessServing() {
  if (config_thread_.Running()) return;
  SetNets(&NetData::NetOpenPermit, {0, 0, 0});
  SetNets(&NetData::NetAvailable, {0, 0, 0});
}

void cHWC::Retire() {
  config_thread_.Stop(kForever);
  busload_thread_.Stop(kForever);
  const std::lock_guard lock(ConfigLock);
  if (!inbox_ || !IsRunning()) return;
  StopThreads();
  CloseDriver();
}

bool cHWC::HasOpenHandles(DeviceId device) const {
  const cHWC* other = device < kDeviceCount ? context_.DeviceTable[device] : nullptr;
  return other && other->OpenHandleCount() > 0;
}

void cHWC::ReportNetError(Channel channel, NetError error) {
  RaiseFlags(channel, static_cast<std::uint32_t>(error), std::nullopt);
}

void cHWC::SignalHandleStatus(Channel channel, std::optional<Slot> about) {
  RaiseFlags(channel, 0, about);
}

// In one step, since any handle's canStatus may clear the net's flags at any moment.
void cHWC::RaiseFlags(Channel channel, std::uint32_t raised, std::optional<Slot> about) {
  const std::uint32_t flags = NetOf(channel).NetErrorFlags |= raised;
  channels_[channel].handles.ForEach([&](const OpenHandle& handle) {
    HandleData& data = Shared().OfSlot(handle.slot);
    if (!about || !(data.HandleOpenFlags & CanOpenOwnErrors)) data.HandleStatusWord |= flags;
    handle.SvcUserErrEvent.Set();
    handle.SvcErEvent.Set();
  });
}

void cHWC::WakeChannelHandles(Channel channel) {
  channels_[channel].handles.ForEach([](const OpenHandle& handle) {
    handle.SvcTxAckEvent.Set();
    handle.SvcRxEvent.Set();
    handle.SvcUserRxEvent.Set();
  });
}

void cHWC::StartBusloadThread() {
  busload_thread_.Start([this] {
    for (bool running = true; running;) {
      running = busload_thread_.Pause(kBusloadPeriod);
      for (Channel channel = 0; channel < kChannelCount; ++channel) MeasureBusload(channel);
    }
  });
}

void cHWC::MeasureBusload(Channel channel) {
  const double bit_time = GetBitTime(channel);
  NetData& net = NetOf(channel);
  net.NetBusloadRecord.Store(ComputeBusload(net.NetBusloadCounts, bit_time));
  if (channel >= kChannelsWithFilteredLoad) return;
  channels_[channel].handles.ForEach([&](const OpenHandle& handle) {
    HandleData& data = Shared().OfSlot(handle.slot);
    if (data.BusloadFilteredMode == CanBusloadOff) return;
    data.HandleBusloadRecord.Store(ComputeBusload(data.HandleBusloadCounts, bit_time));
  });
}

double cHWC::GetBitTime(Channel channel) {
  const std::int32_t baud = NetOf(channel).NetBaud;
  if (IsUserTiming(baud)) return GetUserBitTime(channel);
  return BaudIndexOf(baud) < kBitRates.size() ? 1.0 / kBitRates[BaudIndexOf(baud)] : 0.0;
}

}  // namespace norvalib
