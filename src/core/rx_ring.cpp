#include "core/rx_ring.hpp"

namespace norvalib {
namespace {

static_assert(std::has_single_bit(kLargeRxRingSize) && std::has_single_bit(kSmallRxRingSize));

constexpr std::uint32_t kResumePercent = 5;

RxRingState& StateOf(RxRingArea& rings, Slot slot) {
  return slot < kFirstSmallSlot ? rings.large_rings[slot].state
                                : rings.small_rings[slot - kFirstSmallSlot].state;
}

std::span<CanMessage> MessagesOf(RxRingArea& rings, Slot slot) {
  if (slot < kFirstSmallSlot) return rings.large_rings[slot].messages;
  return rings.small_rings[slot - kFirstSmallSlot].messages;
}

/// The flags of the newest frame are the one thing that the writer changes after publishing it.
CanMessage CopyOfNewest(CanMessage& stored) {
  CanMessage frame{.id = stored.id,
                   .length = stored.length,
                   .flags = std::atomic_ref(stored.flags).load(),
                   .type = stored.type,
                   .rtr = stored.rtr,
                   .timestamp = stored.timestamp};
  std::ranges::copy(stored.data, frame.data);
  return frame;
}

}  // namespace

RxRingView::RxRingView(Section& section, Slot slot)
    : state_(StateOf(section.RxRings, slot)), messages_(MessagesOf(section.RxRings, slot)) {}

PushResult RxRingView::Push(const CanMessage& frame) {
  const std::uint32_t write = state_.write;
  const std::uint32_t fill = Wrapped(write - state_.read);
  if (state_.overflow_latch) {
    if (fill * 100 < Size() * kResumePercent) state_.overflow_latch = 0;
    return PushResult::Dropped;
  }
  if (fill == Size() - 1 && MarkNewestAsLastBeforeGap(write)) {
    state_.overflow_latch = 1;
    return PushResult::Overflowed;
  }
  CanMessage& stored = messages_[Wrapped(write)] = frame;
  if (IsEcho(frame)) stored.flags = 0;
  state_.write.store(Wrapped(write + 1), std::memory_order_release);
  return PushResult::Stored;
}

// The reader publishes its progress before it copies the newest frame. So if it has not got that
// far once the mark is set, it will see the mark; and if it has, there is room and no gap.
bool RxRingView::MarkNewestAsLastBeforeGap(std::uint32_t write) {
  const std::atomic_ref flags(messages_[Wrapped(write - 1)].flags);
  const std::uint8_t before = flags.fetch_or(CanFlagLost);
  if (Wrapped(write - state_.read) > 1) return true;
  flags = before;
  return false;
}

void RxRingView::Reset() {
  state_.write = 0;
  state_.read = 0;
  state_.overflow_latch = 0;
}

std::size_t RxRingView::Pop(std::span<CanMessage> frames) {
  const std::uint32_t read = state_.read;
  const std::size_t count = std::min<std::size_t>(frames.size(), Wrapped(state_.write - read));
  if (count == 0) return 0;
  const std::size_t last = count - 1;
  for (std::size_t i = 0; i < last; ++i) frames[i] = messages_[Wrapped(read + i)];
  if (last > 0) state_.read = Wrapped(read + last);
  frames[last] = CopyOfNewest(messages_[Wrapped(read + last)]);
  state_.read = Wrapped(read + count);
  return count;
}

}  // namespace norvalib
