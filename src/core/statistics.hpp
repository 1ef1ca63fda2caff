#pragma once

#include "base/section_nets.hpp"

namespace norvalib {

enum class Direction { Transmitted, Received };

/// Adds frames to a device's FrameCounters. Echoes and the third channel are not counted.
void CountFrames(DeviceInfo& device, Frames frames, Channel channel, Direction direction);

/// Frames on their way into a BusloadCounts, so that a batch costs one update of the shared words.
class BusloadTally {
 public:
  void Count(const CanMessage& frame) {
    Kind& kind = IsExtended(frame) ? extended_ : standard_;
    ++kind.frames;
    kind.bytes += static_cast<std::uint32_t>(DataOf(frame).size());
  }

  bool Empty() const { return standard_.frames == 0 && extended_.frames == 0; }
  void AddTo(BusloadCounts& counts) const;

 private:
  struct Kind {
    std::uint32_t frames = 0, bytes = 0;
  } standard_, extended_;
};

/// Moves the counts into a record, losing no frame that is counted meanwhile.
BusloadRecord TakeBusloadCounts(BusloadCounts& counts);

/// Takes the counts of one second and works out the load. `bit_time` is in seconds.
BusloadRecord ComputeBusload(BusloadCounts& counts, double bit_time);

}  // namespace norvalib
