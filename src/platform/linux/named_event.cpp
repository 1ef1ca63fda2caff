#include "platform/named_event.hpp"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <new>
#include <span>

#include "platform/linux/named_object.hpp"
#include "platform/linux/timespec.hpp"

namespace norvalib {
namespace {

// The futex word. The bits above the two flags count the signals, so that a waiter notices a Set
// even when a Reset has followed it.
constexpr std::uint32_t kSignalled = 1;
constexpr std::uint32_t kHasSleepers = 2;
constexpr std::uint32_t kOneSignal = 4;

struct EventState {
  explicit EventState(ResetMode reset_mode) : mode(reset_mode) {}

  std::atomic<std::uint32_t> word{0};
  const ResetMode mode;
};

EventState& StateOf(void* object) { return *static_cast<EventState*>(object); }

/// One thread's wait on one event.
class Waiter {
 public:
  Waiter() = default;
  explicit Waiter(void* object)
      : state_(&StateOf(object)), seen_(state_->word), first_count_(seen_ / kOneSignal) {}

  bool TakeSignal() {
    seen_ = state_->word;
    if (state_->mode == ResetMode::Manual) {
      return (seen_ & kSignalled) || seen_ / kOneSignal != first_count_;
    }
    while (seen_ & kSignalled) {
      if (state_->word.compare_exchange_weak(seen_, seen_ & ~kSignalled)) return true;
    }
    return false;
  }

  /// Asks to be woken. A sleep on the result ends at once if the word has changed since TakeSignal.
  futex_waitv Announce() {
    std::uint32_t expected = seen_;
    state_->word.compare_exchange_strong(expected, seen_ | kHasSleepers);
    return {.val = seen_ | kHasSleepers,
            .uaddr = reinterpret_cast<std::uintptr_t>(&state_->word),
            .flags = FUTEX_32};
  }

 private:
  EventState* state_ = nullptr;
  std::uint32_t seen_ = 0;
  std::uint32_t first_count_ = 0;
};

void SleepOn(std::span<const futex_waitv> words, Millis limit) {
  const timespec end = MonotonicTimeAfter(limit);
  if (words.empty()) {
    SleepFor(std::min<Millis>(limit, 1h));
  } else if (words.size() == 1) {
    syscall(SYS_futex, words[0].uaddr, FUTEX_WAIT_BITSET, words[0].val,
            limit == kForever ? nullptr : &end, nullptr, FUTEX_BITSET_MATCH_ANY);
  } else if (syscall(SYS_futex_waitv, words.data(), words.size(), 0, &end, CLOCK_MONOTONIC) < 0 &&
             errno != EAGAIN && errno != ETIMEDOUT) {
    SleepFor(1ms);  // Kernels before 5.16 cannot sleep on several words.
  }
}

template <std::size_t Capacity>
std::optional<std::size_t> WaitOn(std::span<const NamedEvent* const> events, Millis limit) {
  std::array<Waiter, Capacity> waiters;
  std::array<std::size_t, Capacity> positions{};
  std::size_t count = 0;
  for (std::size_t i = 0; i < std::min(events.size(), Capacity); ++i) {
    if (!*events[i]) continue;
    waiters[count] = Waiter(events[i]->NativeHandle());
    positions[count++] = i;
  }

  const Deadline deadline(limit);
  for (;;) {
    for (std::size_t i = 0; i < count; ++i) {
      if (waiters[i].TakeSignal()) return positions[i];
    }
    const Millis remaining = deadline.Remaining();
    if (remaining == 0ms) return std::nullopt;

    std::array<futex_waitv, Capacity> words{};
    for (std::size_t i = 0; i < count; ++i) words[i] = waiters[i].Announce();
    SleepOn(std::span(words).first(count), remaining);
  }
}

}  // namespace

NamedEvent NamedEvent::Create(const std::string& name, ResetMode mode) {
  const ObjectRecipe recipe{sizeof(EventState), [mode](void* at) { new (at) EventState(mode); }};
  return NamedEvent(HoldObject(name, ObjectKind::Event, &recipe).memory);
}

NamedEvent NamedEvent::Open(const std::string& name) {
  return NamedEvent(HoldObject(name, ObjectKind::Event).memory);
}

NamedEvent NamedEvent::Unnamed(ResetMode mode) {
  return NamedEvent(std::make_shared<EventState>(mode));
}

// Also called from signal handlers.
void NamedEvent::Set() const {
  if (!object_) return;
  auto& word = StateOf(object_.get()).word;
  std::uint32_t before = word.load(std::memory_order_relaxed);
  while (
      !word.compare_exchange_weak(before, ((before & ~kHasSleepers) | kSignalled) + kOneSignal)) {
  }
  if (before & kHasSleepers) syscall(SYS_futex, &word, FUTEX_WAKE, INT_MAX);
}

void NamedEvent::Reset() const {
  if (object_) StateOf(object_.get()).word &= ~kSignalled;
}

bool NamedEvent::Wait(Millis limit) const { return WaitOn<1>(std::array{this}, limit).has_value(); }

std::optional<std::size_t> NamedEvent::WaitAny(std::initializer_list<const NamedEvent*> events,
                                               Millis limit) {
  return WaitOn<64>({events.begin(), events.size()}, limit);
}

}  // namespace norvalib
