#include "core/software_bridge.hpp"

namespace norvalib {
namespace {

bool IsForwardable(const CanMessage& frame) {
  return (frame.type & ~(CanTypeExtended | CanTypeEcho)) == 0;
}

bool Accepts(const BridgeEntry& entry, const CanMessage& frame) {
  const std::uint32_t word =
      frame.id | (IsExtended(frame) ? CanBridgeExtended : 0) | (IsEcho(frame) ? CanBridgeEcho : 0);
  return (word & entry.mask) == (entry.id & entry.mask);
}

bool IsSameRule(const BridgeEntry& left, const BridgeEntry& right) {
  return left.target_net == right.target_net && left.id == right.id && left.mask == right.mask;
}

}  // namespace

Result SoftwareBridge::Add(Channel channel, const BridgeEntry& entry) {
  if (DeviceOf(entry.target_net) != device_) return ErrInvalidParameter;
  const Channel target = ChannelOf(entry.target_net);
  const std::lock_guard lock(mutex_);
  queues_[target].frames.resize(BridgeQueue::kCapacity);
  if (!TableOf(channel).Append(entry)) return ErrBridgeTableFull;
  ++NetOf(target).BridgeTargetCount;
  return CanOk;
}

Result SoftwareBridge::Remove(Channel channel, const BridgeEntry& entry) {
  const std::lock_guard lock(mutex_);
  auto& table = TableOf(channel);
  for (std::size_t i = 0, size = table.Size(); i < size; ++i) {
    if (!IsSameRule(table[i], entry)) continue;
    table.Remove(i);
    --NetOf(ChannelOf(entry.target_net)).BridgeTargetCount;
    return CanOk;
  }
  return ErrGeneral;
}

std::vector<BridgeEntry> SoftwareBridge::Entries(Channel channel) {
  const std::lock_guard lock(mutex_);
  std::vector<BridgeEntry> entries(TableOf(channel).Size());
  for (std::size_t i = 0; i < entries.size(); ++i) entries[i] = TableOf(channel)[i];
  return entries;
}

SoftwareBridge::Outcome SoftwareBridge::ForwardBridgeFrames(Channel channel, Frames frames,
                                                            std::uint32_t closes) {
  const TxTake take{.owner = channel, .closes = closes};
  const std::lock_guard lock(mutex_);
  Outcome outcome;
  for (const CanMessage& frame : frames) {
    if (const auto target = TargetOf(channel, frame)) {
      (Enqueue(*target, frame, take) ? outcome.filled : outcome.overflowed).set(*target);
    }
  }
  return outcome;
}

bool SoftwareBridge::HasFrames(Channel channel) const {
  return queues_[channel].count != 0 && NetOf(channel).BridgeTargetCount != 0;
}

std::size_t SoftwareBridge::Fetch(Channel channel, std::span<CanMessage> frames, TxTake& take,
                                  const IsVoid& is_void) {
  if (!HasFrames(channel)) return 0;
  const std::lock_guard lock(mutex_);
  BridgeQueue& queue = queues_[channel];
  const auto front = [&]() -> const Queued& { return queue.frames[queue.first]; };
  const auto pop = [&] {
    queue.first = (queue.first + 1) % BridgeQueue::kCapacity;
    --queue.count;
  };
  while (queue.count != 0 && is_void(front().take)) pop();
  if (queue.count == 0) return 0;
  take = front().take;
  std::size_t count = 0;
  for (; count < frames.size() && queue.count != 0 && front().take == take; ++count) {
    frames[count] = front().frame;
    pop();
  }
  return count;
}

std::optional<Channel> SoftwareBridge::TargetOf(Channel channel, const CanMessage& frame) const {
  if (!IsForwardable(frame)) return std::nullopt;
  const auto& table = TableOf(channel);
  for (std::size_t i = 0, size = table.Size(); i < size; ++i) {
    const BridgeEntry entry = table[i];
    if (Accepts(entry, frame)) return ChannelOf(entry.target_net);
  }
  return std::nullopt;
}

bool SoftwareBridge::Enqueue(Channel target, const CanMessage& frame, const TxTake& take) {
  BridgeQueue& queue = queues_[target];
  if (queue.count == queue.frames.size()) return false;
  Queued& queued = queue.frames[(queue.first + queue.count) % BridgeQueue::kCapacity];
  queued = {frame, take};
  // Many devices take any type bit for "extended", so the echo bit must not travel on.
  queued.frame.type &= CanTypeExtended;
  ++queue.count;
  return true;
}

}  // namespace norvalib
