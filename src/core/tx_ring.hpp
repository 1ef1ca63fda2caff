#pragma once

#include <mutex>

#include "base/section.hpp"
#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"

// The two ends of a net's transmit ring. The writers, in any process, share the write index under
// the net's transmit mutex. The read index is the service's alone, so no application can hold it
// up.

namespace norvalib {

/// How a frame is tidied on its way into a ring.
enum class TxRule {
  Unchanged,         ///< K-line nets, whose records are no CAN frames.
  KeepRemoteLength,  ///< Devices that send the length of a remote frame.
  Plain,
};

/// For frames written on the net into its own ring.
TxRule TxRuleFor(Net net);
/// For the copies of frames written on the net that go into the ring of the net it is coupled with.
TxRule MirrorRuleFor(Net net);
CanMessage Normalised(CanMessage frame, TxRule rule);

class TxWriter {
 public:
  TxWriter(Section& section, Net net, TxRule rule);

  Net Target() const { return net_; }

  /// Queues as many of the frames as fit, wakes the device, and gives their number. Blocks only for
  /// the mutex.
  std::size_t Push(Frames frames, Millis mutex_limit) const;

  /// After a Push that came short: blocks until there is room, for at most a millisecond.
  void AwaitRoom() const { room_.Wait(1ms); }

 private:
  std::size_t Append(Frames frames) const;

  TxRing& ring_;
  const Net net_;
  const TxRule rule_;
  const NamedMutex mutex_;
  const NamedEvent queued_;
  const NamedEvent room_;
};

class TxReader {
 public:
  TxReader(Section& section, Net net);

  /// Manual reset. Set whenever frames are queued.
  const NamedEvent& Queued() const { return queued_; }

  bool HasFrames() const;

  /// Moves the oldest frames into `frames`, and gives their number.
  std::size_t Fetch(std::span<CanMessage> frames);

  void Discard();

 private:
  TxRing& ring_;
  const NamedEvent queued_;
  const NamedEvent room_;
  std::mutex mutex_;
};

}  // namespace norvalib
