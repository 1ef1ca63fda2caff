// The service's side of the data path: from the transmit rings to the device, and from the device
// to the receive rings.

#include "core/filter.hpp"
#include "core/hwc.hpp"

namespace norvalib {
namespace {

constexpr Millis kPumpPeriod = 10ms;

/// On a coupled virtual device, the channel that stands for the real net.
constexpr Channel kPartnerSide = 1;

void CountDeliveries(Section& section, Net net, Slot slot, std::uint32_t count) {
  section.DebugCounters[kDeliveriesBySlot + slot] += count;
  if (net < kTracedNets) section.DebugCounters[kDeliveriesByNet + net] += count;
}

/// False when the writer has given up meanwhile, and may be waiting for another frame's echo.
bool TakeBack(SharedByte& pending, std::uint8_t ticket) {
  return pending.compare_exchange_strong(ticket, 0);
}

/// Which frames of a batch a handle takes, and what they add to its bus load. Its echo and bus load
/// modes are read once for the batch.
class HandleIntake {
 public:
  explicit HandleIntake(const HandleData& data)
      : filter_(data),
        wants_echoes_(data.HandleMode & CanModeEcho),
        load_mode_(data.BusloadFilteredMode) {}

  /// Whether the handle's filters pass the frame. Where the handle's load is counted before the
  /// identifier filter, a frame that passes the acceptance code is counted here.
  bool Takes(const CanMessage& frame) {
    if (IsErrorFrame(frame)) {
      if (!filter_.WantsErrorFrames()) return false;
    } else {
      if (!filter_.MatchAcceptanceCode(frame)) return false;
      if (load_mode_ == CanBusloadBeforeFilter) load_.Count(frame);
      if (!filter_.MatchIdFilter(frame)) return false;
    }
    return !IsEcho(frame) || wants_echoes_;
  }

  /// For a frame that was taken, whether or not its ring had room.
  void Taken(const CanMessage& frame) {
    if (load_mode_ == CanBusloadAfterFilter && !IsEcho(frame)) load_.Count(frame);
  }

  void AddLoadTo(BusloadCounts& counts) const { load_.AddTo(counts); }

 private:
  const CFilter filter_;
  const bool wants_echoes_;
  const std::uint32_t load_mode_;
  BusloadTally load_;
};

}  // namespace

bool CompareTxAck(const CanMessage& expected, const CanMessage& echo, DeviceType type) {
  return expected.id == echo.id && expected.length == echo.length &&
         IsExtended(expected) == IsExtended(echo) &&
         (type == DeviceType::Tolva || expected.rtr == echo.rtr) &&
         std::ranges::equal(DataOf(expected), DataOf(echo));
}

bool cHWC::HasTransmitMessages(Channel channel) const {
  return bridge_.HasFrames(channel) || channels_[channel].tx->HasFrames();
}

std::size_t cHWC::FetchTransmitMessages(Channel channel, std::span<CanMessage> frames) {
  TxTake take;
  return FetchTransmitMessages(channel, frames, take);
}

std::size_t cHWC::FetchTransmitMessages(Channel channel, std::span<CanMessage> frames,
                                        TxTake& take) {
  const auto is_void = [this](const TxTake& queued) { return ClosedSince(queued); };
  if (const std::size_t bridged = bridge_.Fetch(channel, frames, take, is_void)) return bridged;
  ChannelState& state = channels_[channel];
  const std::lock_guard lock(state.take_mutex);
  take = {.owner = channel, .closes = state.closes};
  const std::size_t count = state.tx->Fetch(frames);
  BusloadTally tally;
  for (const CanMessage& frame : frames.first(count)) tally.Count(frame);
  tally.AddTo(NetOf(channel).NetBusloadCounts);
  return count;
}

void cHWC::DiscardTransmitMessages(Channel channel) { channels_[channel].tx->Discard(); }

// What the net's handles wrote is theirs alone: once the last of them is closed, none of it may go
// out, neither now while another net keeps the device running, nor ahead of the next owner's
// frames. The same holds for what a bridge has forwarded from the net, which its take voids.
void cHWC::ForgetNetFrames(Channel channel) {
  ChannelState& state = channels_[channel];
  const std::lock_guard lock(state.take_mutex);
  ++state.closes;
  state.tx->Discard();
}

bool cHWC::StartTransmitPump(WorkerThread& thread, TransmitPump pump) {
  const NamedEvent& queued = TxEvent(pump.channel);
  const auto run = [this, &thread, &queued, pump = std::move(pump)] {
    std::vector<CanMessage> batch(pump.batch);
    TxTake take;
    const auto fetch = [&] {
      return pump.fetch ? pump.fetch(batch, take)
                        : FetchTransmitMessages(pump.channel, batch, take);
    };
    while (thread.Running()) {
      const bool ready = !pump.ready || pump.ready();
      if (const std::size_t count = ready ? fetch() : 0) {
        pump.send(std::span(batch).first(count), take);
      } else if (queued.Wait(kPumpPeriod)) {
        queued.Reset();
      }
    }
  };
  return thread.Start(run, queued);
}

void cHWC::DistributeReceivedMessages(Frames frames, Channel channel, Origin origin) {
  if (frames.empty() || channel >= kChannelCount) return;
  if (!RouteThroughCoupling(frames, channel, origin)) return;
  const NamedLock lock(channels_[channel].distribution_mutex);
  recorder_.Record(frames, channel);
  Deliver(frames, channel);
}

void cHWC::DistributeEcho(CanMessage frame, Channel channel, std::uint32_t timestamp) {
  frame.type |= CanTypeEcho;
  frame.flags = 0;
  frame.timestamp = timestamp;
  DistributeReceivedMessages(frame, channel);
}

void cHWC::DistributeLoopback(Frames echoes, Channel from, Frames received, Channel to) {
  if (DeviceCoupling().mode != CanCouplingOff) {
    DistributeReceivedMessages(echoes, from);
    DistributeReceivedMessages(received, to);
    return;
  }
  recorder_.RecordPairs(echoes, from, received, to);
  for (const auto& [frames, channel] : {std::pair{echoes, from}, std::pair{received, to}}) {
    const NamedLock lock(channels_[channel].distribution_mutex);
    Deliver(frames, channel);
  }
}

/// Hands the frames to the coupled device where they belong there. False when they end with that.
bool cHWC::RouteThroughCoupling(Frames frames, Channel channel, Origin origin) {
  const auto [partner_net, mode] = DeviceCoupling();
  if (mode == CanCouplingOff || partner_net >= kNetCount) return true;
  cHWC* partner = context_.DeviceTable[DeviceOf(partner_net)];

  // Only a real net and a virtual device's first net make a pair; with any other the frames could
  // go round for ever.
  if (DeviceTypeCode == DeviceType::Virtual) {
    if (channel != kPartnerSide || !partner || IsVirtualNet(partner_net)) return true;
    partner->DistributeReceivedMessages(frames, ChannelOf(partner_net), Origin::Partner);
    return false;
  }
  const bool echoes = IsEcho(frames.front());
  if (origin == Origin::Partner) return mode == CanCouplingReplace || !echoes;
  if (mode == CanCouplingJoin && !echoes && partner && IsVirtualNet(partner_net)) {
    partner->DistributeReceivedMessages(frames, 0);
  }
  return mode != CanCouplingReplace;
}

/// Under the channel's distribution mutex.
void cHWC::Deliver(Frames frames, Channel channel) {
  if (!HwFilterFlag && bridge_.HasEntries(channel)) ForwardBridgeFrames(frames, channel);
  CountReceived(frames, channel);

  std::optional<Slot> overflowed;
  channels_[channel].handles.ForEach([&](OpenHandle& handle) {
    if (!DeliverToHandle(frames, channel, handle)) overflowed = handle.slot;
  });
  if (overflowed) RaiseFlags(channel, CanStatusOverflow, overflowed);
}

void cHWC::ForwardBridgeFrames(Frames frames, Channel channel) {
  const auto outcome = bridge_.ForwardBridgeFrames(channel, frames, channels_[channel].closes);
  for (Channel target = 0; target < kChannelCount; ++target) {
    if (outcome.filled[target]) TxEvent(target).Set();
    if (outcome.overflowed[target]) ReportNetError(target, NetError::BridgeOverflow);
  }
}

void cHWC::CountReceived(Frames frames, Channel channel) {
  BusloadTally tally;
  for (const CanMessage& frame : frames) {
    if (!IsEcho(frame)) tally.Count(frame);
  }
  if (tally.Empty()) return;
  tally.AddTo(NetOf(channel).NetBusloadCounts);
  InfoOf(channel).NetLastFrameTime = Shared().Handles.MillisecondTick.load();
}

/// False when the handle's ring has begun to overflow.
bool cHWC::DeliverToHandle(Frames frames, Channel channel, OpenHandle& handle) {
  // A slot whose close never arrived here may be in use on another device.
  if (DeviceOf(Shared().NetOfSlot(handle.slot)) != DeviceIndex) return true;

  HandleData& data = Shared().OfSlot(handle.slot);
  HandleIntake intake(data);
  RxRingView ring(Shared(), handle.slot);
  std::uint32_t stored = 0;
  const std::uint8_t awaited = data.TxAckPending;
  bool acknowledged = false;
  bool overflowed = false;

  for (const CanMessage& frame : frames) {
    if (awaited) acknowledged |= AcknowledgesTransmit(frame, data);
    if (handle.SkipsNextFrame() || !intake.Takes(frame)) continue;
    const PushResult pushed = PushHandleRxMessage(frame, handle.slot, ring);
    stored += pushed == PushResult::Stored;
    overflowed |= pushed == PushResult::Overflowed;
    intake.Taken(frame);
  }

  intake.AddLoadTo(data.HandleBusloadCounts);
  if (stored > 0) {
    if (DeviceTypeCode == DeviceType::Tervalon) {
      CountDeliveries(Shared(), NetNumber(channel), handle.slot, stored);
    }
    handle.SvcRxEvent.Set();
    handle.SvcUserRxEvent.Set();
  }
  // Last, so that the writer finds its echo in the ring.
  if (acknowledged && TakeBack(data.TxAckPending, awaited)) handle.SvcTxAckEvent.Set();
  return !overflowed;
}

bool cHWC::AcknowledgesTransmit(const CanMessage& frame, const HandleData& data) const {
  return IsEcho(frame) && !IsErrorFrame(frame) &&
         CompareTxAck(data.TxAckMessage.Load(), frame, DeviceTypeCode);
}

PushResult cHWC::PushHandleRxMessage(const CanMessage& frame, Slot slot, RxRingView& ring) {
  const PushResult result = ring.Push(frame);
  if (result == PushResult::Overflowed && !IsEcho(frame)) {
    Log().LogTrigger(TriggerGroup::Software, LogDevice::General, "SW Buffer overflow: Handle %08X;",
                     HandleBase + slot);
  }
  return result;
}

}  // namespace norvalib
