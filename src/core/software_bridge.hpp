#pragma once

#include <bitset>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "base/section.hpp"

namespace norvalib {

/// Whose frames a transmitter has taken. A net's last close makes void what belongs to the net,
/// wherever it waits.
struct TxTake {
  /// The net that wrote the frames; for bridged frames, the net they came from.
  Channel owner = 0;
  /// That net's last closes when the frames were taken or bridged.
  std::uint32_t closes = 0;

  bool operator==(const TxTake&) const = default;
};

/// A device's bridge entries, and the frames that they have forwarded from one of its channels and
/// that wait to be sent on another. Thread-safe; it allocates nothing per frame.
class SoftwareBridge {
 public:
  using Channels = std::bitset<kChannelCount>;

  struct Outcome {
    Channels filled, overflowed;
  };

  /// Whether frames so taken are no longer to be sent.
  using IsVoid = std::function<bool(const TxTake&)>;

  SoftwareBridge(Section& section, DeviceId device) : section_(section), device_(device) {}

  /// ErrBridgeTableFull; ErrInvalidParameter when the target is not a net of this device.
  Result Add(Channel channel, const BridgeEntry& entry);

  /// ErrGeneral when no entry has the same target, identifier and mask.
  Result Remove(Channel channel, const BridgeEntry& entry);

  std::vector<BridgeEntry> Entries(Channel channel);
  bool HasEntries(Channel channel) const { return !TableOf(channel).Empty(); }
  bool HasAnyEntries() const { return HasEntries(0) || HasEntries(1) || HasEntries(2); }

  /// Queues each frame for the target of the first entry that accepts it. The frames are the
  /// channel's, whose net has had `closes` last closes so far.
  Outcome ForwardBridgeFrames(Channel channel, Frames frames, std::uint32_t closes);

  /// Frames count as waiting only while some entry has their channel as its target.
  bool HasFrames(Channel channel) const;
  /// Moves the oldest frames into `frames`, all from one net and noted in `take`, and gives their
  /// number. Drops on its way those whose net has had a last close since they were queued.
  std::size_t Fetch(Channel channel, std::span<CanMessage> frames, TxTake& take,
                    const IsVoid& is_void);

 private:
  struct Queued {
    CanMessage frame;
    TxTake take;
  };

  struct BridgeQueue {
    static constexpr std::size_t kCapacity = 512;
    std::vector<Queued> frames;  ///< A ring, made by the first entry that targets it.
    std::size_t first = 0;
    std::atomic<std::size_t> count{0};
  };

  NetData& NetOf(Channel channel) const { return section_.OfNet(FirstNetOf(device_) + channel); }
  decltype(NetData::BridgeTable)& TableOf(Channel channel) const {
    return NetOf(channel).BridgeTable;
  }
  std::optional<Channel> TargetOf(Channel channel, const CanMessage& frame) const;
  bool Enqueue(Channel target, const CanMessage& frame, const TxTake& take);

  Section& section_;
  const DeviceId device_;
  std::mutex mutex_;
  std::array<BridgeQueue, kChannelCount> queues_;
};

}  // namespace norvalib
