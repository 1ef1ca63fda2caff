#pragma once

#include "base/section.hpp"

namespace norvalib {

enum class PushResult {
  Stored,
  Overflowed,  ///< Dropped, and the first to be.
  Dropped,     ///< Dropped during an overflow that has been reported.
};

/// A handle's receive ring. The service is its one writer and the application its one reader, and
/// neither ever waits for the other.
class RxRingView {
 public:
  RxRingView(Section& section, Slot slot);

  std::uint32_t Size() const { return static_cast<std::uint32_t>(messages_.size()); }
  std::uint32_t Fill() const { return Wrapped(state_.write - state_.read); }

  /// For the writer. Once the ring has run full, frames are dropped until it has drained below 5 %,
  /// and the last frame before the gap carries CanFlagLost.
  PushResult Push(const CanMessage& frame);

  /// For the writer, when there is no reader.
  void Reset();

  /// For the reader. Moves the oldest frames into `frames`, and gives their number.
  std::size_t Pop(std::span<CanMessage> frames);

  /// For the reader.
  void Discard() { state_.read = Wrapped(state_.write); }

 private:
  // Both sizes are powers of two. Every use of an index wraps it, so no value in the section can
  // lead outside the ring.
  std::uint32_t Wrapped(std::size_t index) const { return index & (Size() - 1); }

  bool MarkNewestAsLastBeforeGap(std::uint32_t write);

  RxRingState& state_;
  const std::span<CanMessage> messages_;
};

}  // namespace norvalib
