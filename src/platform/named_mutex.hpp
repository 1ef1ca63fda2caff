#pragma once

#include <memory>
#include <string>

#include "platform/clock.hpp"

namespace norvalib {

/// A recursive mutex that every process of the machine can reach by name. It exists for as long as
/// some process holds it. When its owner dies, the next waiter obtains it.
class NamedMutex {
 public:
  NamedMutex() = default;

  /// Not owned at first. A mutex of that name that exists is opened as it is. Empty on failure.
  static NamedMutex Create(const std::string& name);
  static NamedMutex Open(const std::string& name);

  explicit operator bool() const { return object_ != nullptr; }

  /// Blocks until the mutex is obtained (true) or the time is up. False at once when empty.
  [[nodiscard]] bool Lock(Millis limit) const;

  /// Once for each successful Lock, by the same thread, before the last holder lets go.
  void Unlock() const;

 private:
  explicit NamedMutex(std::shared_ptr<void> object) : object_(std::move(object)) {}

  std::shared_ptr<void> object_;
};

/// Owns a mutex for a scope, if it could be obtained.
class [[nodiscard]] NamedLock {
 public:
  explicit NamedLock(const NamedMutex& mutex, Millis limit = kForever)
      : mutex_(mutex), owned_(mutex.Lock(limit)) {}

  /// Also keeps the mutex itself for the scope.
  explicit NamedLock(NamedMutex&& mutex, Millis limit = kForever)
      : kept_(std::move(mutex)), mutex_(kept_), owned_(kept_.Lock(limit)) {}

  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  ~NamedLock() {
    if (owned_) mutex_.Unlock();
  }

  explicit operator bool() const { return owned_; }

 private:
  NamedMutex kept_;
  const NamedMutex& mutex_;
  bool owned_;
};

}  // namespace norvalib
