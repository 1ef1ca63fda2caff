// The application's side of the data path. While frames flow it allocates nothing, reads no clock,
// and makes a system call only to wake a thread or to wait.

#include <algorithm>

#include "core/ifc.hpp"

namespace norvalib {
namespace {

constexpr Millis kLongestTxLimit = 65'535ms;

/// How soon a read that waits notices that the service has ended.
constexpr Millis kServiceCheckPeriod = 1s;

/// Keeps a caller that retries at once from spinning on a net that is not ready.
Result NotReady() {
  SleepFor(1ms);
  return ErrDeviceNotReady;
}

/// Marks a read or a write as under way, for Close to wait for.
class BusyMark {
 public:
  BusyMark(SharedByte& mark, const std::atomic<bool>& closed) : mark_(mark), closed_(closed) {
    Store(1);
  }
  BusyMark(const BusyMark&) = delete;
  BusyMark& operator=(const BusyMark&) = delete;
  ~BusyMark() { Store(0); }

 private:
  void Store(std::uint8_t value) {
    if (!closed_) mark_.store(value, std::memory_order_release);
  }

  SharedByte& mark_;
  const std::atomic<bool>& closed_;
};

}  // namespace

template <class Transmit>
Result cIFC::Write(Frames frames, std::uint32_t& done, Transmit transmit) {
  done = 0;
  const std::int32_t timeout = data_.TxTimeout;
  const Millis limit = timeout > 0 ? Millis(timeout) : kLongestTxLimit;
  const BusyMark busy(section_->Handles.HandleWriteBusy[slot_], closed_);
  Result mirror_result = CanOk;
  if (const auto result = MirrorToCoupledNet(frames, done, limit, mirror_result)) return *result;
  if (NetState().NetReady != 1) return NotReady();
  if (!NetState().NetBaudSet) return ErrNetNotInitialised;
  const Result result = transmit(frames, limit);
  CountForDebugging(kFramesQueuedByNet, done);
  return result == CanOk ? mirror_result : result;
}

Result cIFC::WriteMessages(Frames frames, std::uint32_t& done) {
  return Write(frames, done,
               [&](Frames own, Millis limit) { return PushTxMessages(*tx_, own, done, limit); });
}

Result cIFC::WriteConfirmed(Frames frames, std::uint32_t& done) {
  return Write(frames, done, [&](Frames own, Millis limit) -> Result {
    const Deadline deadline(limit);
    const std::lock_guard lock(confirm_mutex_);
    for (const CanMessage& frame : own) {
      if (closing_ || !NetState().NetOnline) return ErrNetNotInitialised;
      if (deadline.Passed()) return ErrTxTimeout;
      data_.TxAckMessage.Store(Normalised(frame, TxRuleFor(net_)));
      confirm_ticket_ = confirm_ticket_ % UINT8_MAX + 1;
      data_.TxAckPending = confirm_ticket_;
      std::uint32_t queued = 0;
      Result result = PushTxMessages(*tx_, {&frame, 1}, queued, deadline.Remaining());
      if (result == CanOk) result = AwaitAcknowledge(deadline);
      if (!closed_) data_.TxAckPending = 0;
      if (result != CanOk) return result;
      ++done;
    }
    return CanOk;
  });
}

// The event is also set for other reasons; only the cleared mark says that the echo has come.
Result cIFC::AwaitAcknowledge(const Deadline& deadline) const {
  for (;;) {
    const bool acknowledged = !data_.TxAckPending;
    if (closing_) return ErrNetNotInitialised;
    if (acknowledged) return CanOk;
    if (NetState().NetReady != 1) return ErrDeviceNotReady;
    if (deadline.Passed()) return ErrTxTimeout;
    tx_ack_event_.Wait(deadline.Remaining());
  }
}

Result cIFC::PushTxMessages(const TxWriter& writer, Frames frames, std::uint32_t& done,
                            Millis limit) {
  const NetData& net = section_->OfNet(writer.Target());
  std::optional<Deadline> deadline;
  for (;;) {
    if (closed_) return ErrNetNotInitialised;
    done += static_cast<std::uint32_t>(writer.Push(frames.subspan(done), limit));
    if (done == frames.size()) return CanOk;

    if (!deadline) deadline.emplace(limit);
    limit = deadline->Remaining();
    if (limit == 0ms) return ErrTxTimeout;
    writer.AwaitRoom();
    if (net.NetReady != 1) return NotReady();
  }
}

/// Copies the frames into the coupled net's ring. Gives a result when they go nowhere else, and
/// shortens them to those that are to follow into the net's own ring.
std::optional<Result> cIFC::MirrorToCoupledNet(Frames& frames, std::uint32_t& done, Millis limit,
                                               Result& shortfall) {
  const auto [partner, mode] = NetState().NetCoupling.Load();
  const bool from_virtual = IsVirtualNet(net_);
  if (mode == CanCouplingOff || (from_virtual && mode != CanCouplingJoin)) return std::nullopt;

  // The virtual device's second channel stands for the real net. Frames queued for a net that does
  // not run would be sent, stale, when it next starts.
  const auto mirror = MirrorInto(from_virtual ? partner : partner + 1);
  if (mode != CanCouplingReplace) {
    std::uint32_t mirrored = 0;
    const Result result = mirror ? PushTxMessages(*mirror, frames, mirrored, limit) : CanOk;
    // What the real bus has not taken in time stays off the virtual net too, so that the count
    // tells of both. A write on the real net goes on: the virtual device soon has room again.
    if (from_virtual && result == ErrTxTimeout) {
      if (mirrored == 0) return ErrTxTimeout;
      frames = frames.first(mirrored);
      shortfall = ErrTxTimeout;
    }
    return std::nullopt;
  }
  if (mirror) return PushTxMessages(*mirror, frames, done, limit);
  done = static_cast<std::uint32_t>(frames.size());
  return CanOk;
}

/// Null when the net does not run.
std::shared_ptr<const TxWriter> cIFC::MirrorInto(Net target) {
  if (target >= kNetCount || section_->OfNet(target).NetReady != 1) return nullptr;
  const std::lock_guard lock(mirror_mutex_);
  if (!mirror_ || mirror_->Target() != target) {
    mirror_ = std::make_shared<TxWriter>(*section_, target, MirrorRuleFor(net_));
  }
  return mirror_;
}

Result cIFC::ReadMessages(std::span<CanMessage> buffer, std::uint32_t& done, bool wait) {
  const BusyMark busy(section_->Handles.HandleReadBusy[slot_], closed_);
  if (data_.ReadBreak && !closed_) data_.ReadBreak = 0;
  done = PopRxMessages(buffer);
  const Result result = done > 0                  ? CanOk
                        : wait && !buffer.empty() ? AwaitFrames(buffer, done)
                                                  : ErrNoMessage;
  CountForDebugging(kReadCallsByNet, 1);
  CountForDebugging(kFramesReadByNet, done);
  if (net_ < kTracedNets) {
    ++section_->DebugCounters[kReadCallsBySlot + slot_];
    section_->DebugCounters[kFramesReadBySlot + slot_] += done;
  }
  return result;
}

Result cIFC::AwaitFrames(std::span<CanMessage> buffer, std::uint32_t& done) {
  if (closing_) return ErrNoMessage;
  if (NetState().NetReady != 1) return NotReady();
  if (data_.HandleStatusWord & CanStatusBusOff) {
    data_.HandleStatusWord &= ~std::uint32_t{CanStatusBusOff};
    return ErrBusState;
  }

  const std::int32_t timeout = data_.RxTimeout;
  const Deadline deadline(timeout > 0 ? Millis(timeout) : kForever);
  for (;;) {
    rx_event_.Reset();
    done = PopRxMessages(buffer);
    const bool broken = closing_ || data_.ReadBreak;
    if (broken || (done > 0 && HasRxMessages())) rx_event_.Set();  // For any other reader.
    if (done > 0) return CanOk;
    if (broken) break;
    if (NetState().NetReady != 1) return NotReady();
    const Millis remaining = deadline.Remaining();
    if (remaining <= 0ms) break;
    // A service that has ended neither fills the ring nor clears NetReady: a read without a limit
    // would wait for ever.
    if (!rx_event_.Wait(std::min(remaining, kServiceCheckPeriod)) && !deadline.Passed() &&
        !sender_.IsServiceAlive()) {
      return NotReady();
    }
  }
  return ErrNoMessage;
}

std::uint32_t cIFC::PopRxMessages(std::span<CanMessage> buffer) {
  const std::lock_guard lock(rx_mutex_);
  if (closed_) return 0;
  const auto frames = buffer.first(rx_.Pop(buffer));
  if (!(data_.HandleOpenFlags & CanOpenKeepSyncMark)) {
    for (CanMessage& frame : frames) frame.type &= ~CanTypeUnsynchronised;
  }
  return static_cast<std::uint32_t>(frames.size());
}

Result cIFC::ClearBuffer() {
  const NamedLock distribution(distribution_mutex_);
  const std::lock_guard lock(rx_mutex_);
  if (closed_) return ErrInvalidHandle;
  rx_.Discard();
  rx_event_.Reset();
  return CanOk;
}

Result cIFC::GetBufferStatus(std::uint32_t& percent, double& change) {
  percent = rx_.Fill() * 100 / rx_.Size();
  change = percent == 0 ? 0.0 : static_cast<double>(previous_fill_percent_) / percent;
  previous_fill_percent_ = percent;
  return CanOk;
}

void cIFC::CountForDebugging(DebugCounter by_net, std::uint32_t amount) const {
  if (net_ < kTracedNets) section_->DebugCounters[by_net + net_] += amount;
}

}  // namespace norvalib
