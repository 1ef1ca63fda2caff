#pragma once

#include <bitset>
#include <mutex>
#include <optional>
#include <vector>

#include "base/section.hpp"

namespace norvalib {

/// A device's bridge entries, and the frames that they have forwarded from one of its channels and
/// that wait to be sent on another. Thread-safe; it allocates nothing per frame.
class SoftwareBridge {
 public:
  using Channels = std::bitset<kChannelCount>;

  struct Outcome {
    Channels filled, overflowed;
  };

  SoftwareBridge(Section& section, DeviceId device) : section_(section), device_(device) {}

  /// ErrBridgeTableFull; ErrInvalidParameter when the target is not a net of this device.
  Result Add(Channel channel, const BridgeEntry& entry);

  /// ErrGeneral when no entry has the same target, identifier and mask.
  Result Remove(Channel channel, const BridgeEntry& entry);

  std::vector<BridgeEntry> Entries(Channel channel);
  bool HasEntries(Channel channel) const { return !TableOf(channel).Empty(); }
  bool HasAnyEntries() const { return HasEntries(0) || HasEntries(1) || HasEntries(2); }

  /// Queues each frame for the target of the first entry that accepts it.
  Outcome ForwardBridgeFrames(Channel channel, Frames frames);

  /// Frames count as waiting only while some entry has their channel as its target.
  bool HasFrames(Channel channel) const;
  std::size_t Fetch(Channel channel, std::span<CanMessage> frames);

 private:
  struct BridgeQueue {
    static constexpr std::size_t kCapacity = 512;
    std::vector<CanMessage> frames;  ///< A ring, made by the first entry that targets it.
    std::size_t first = 0;
    std::atomic<std::size_t> count{0};
  };

  NetData& NetOf(Channel channel) const { return section_.OfNet(FirstNetOf(device_) + channel); }
  decltype(NetData::BridgeTable)& TableOf(Channel channel) const {
    return NetOf(channel).BridgeTable;
  }
  std::optional<Channel> TargetOf(Channel channel, const CanMessage& frame) const;
  bool Enqueue(Channel target, const CanMessage& frame);

  Section& section_;
  const DeviceId device_;
  std::mutex mutex_;
  std::array<BridgeQueue, kChannelCount> queues_;
};

}  // namespace norvalib
