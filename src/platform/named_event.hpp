#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "platform/clock.hpp"

namespace norvalib {

enum class ResetMode { Manual, Auto };

/// An event that every process of the machine can reach by name. It exists for as long as some
/// process holds it. Copies hold the same event, and all operations are thread-safe.
///
/// An empty object, which a failed Create or Open gives, ignores Set and Reset and is never
/// signalled: a wait on it takes its whole time, so that a loop around it does not spin.
class NamedEvent {
 public:
  NamedEvent() = default;

  /// Not signalled at first. An event of that name that exists is opened as it is.
  static NamedEvent Create(const std::string& name, ResetMode mode);
  static NamedEvent Open(const std::string& name);
  static NamedEvent Unnamed(ResetMode mode);

  explicit operator bool() const { return object_ != nullptr; }

  /// Releases every thread that waits on a manual-reset event, or one on an auto-reset event.
  void Set() const;
  void Reset() const;

  /// Blocks until the event is signalled (true) or the time is up.
  bool Wait(Millis limit) const;

  /// Blocks until one of at most 64 events is signalled, and gives the lowest such position.
  static std::optional<std::size_t> WaitAny(std::initializer_list<const NamedEvent*> events,
                                            Millis limit);

  /// What a driver or a vendor's library knows an event of this process by.
  void* NativeHandle() const { return object_.get(); }

  /// An event that a vendor's library owns and keeps alive.
  static NamedEvent Borrow(void* native_handle) {
    return NamedEvent({std::shared_ptr<void>(), native_handle});
  }

 private:
  explicit NamedEvent(std::shared_ptr<void> object) : object_(std::move(object)) {}

  std::shared_ptr<void> object_;
};

}  // namespace norvalib
