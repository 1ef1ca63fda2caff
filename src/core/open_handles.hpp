#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "base/section.hpp"
#include "platform/named_event.hpp"
#include "platform/named_mutex.hpp"

namespace norvalib {

/// What the service holds for an open handle.
struct OpenHandle {
  /// Makes the handle's named objects, and opens the application's own events.
  OpenHandle(Slot handle_slot, Net net, const HandleData& data);

  /// Counts a frame, and says whether it is one that the handle skips.
  bool SkipsNextFrame();

  Slot slot;
  NamedEvent SvcRxEvent, SvcErEvent, SvcUserRxEvent, SvcUserErrEvent, SvcTxAckEvent;
  NamedMutex SvcRxMutex, NetTxMutex;
  std::uint32_t SkipCount = 0;
  std::uint32_t SkipCounter = 0;
};

/// The handles that are open on one channel, as the service itself knows them. Thread-safe.
class OpenHandles {
 public:
  void Add(OpenHandle handle);
  void Remove(Slot slot);

  std::size_t Count() const;
  bool Contains(Slot slot) const;
  std::optional<Slot> HighestOtherThan(Slot slot) const;

  /// Calls `visit` with each handle, by ascending slot, while none can come or go. It must not call
  /// back into this object.
  template <class Visit>
  void ForEach(Visit visit) {
    const std::lock_guard lock(mutex_);
    for (OpenHandle& handle : handles_) visit(handle);
  }

 private:
  mutable std::mutex mutex_;
  std::vector<OpenHandle> handles_;
};

/// Gives a slot the settings of a new handle, and empties its receive ring.
void ResetSlot(Section& section, Slot slot);

}  // namespace norvalib
