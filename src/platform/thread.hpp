#pragma once

#include <functional>
#include <memory>

namespace norvalib {

/// An operating-system thread. It must be joined or discarded before this object goes.
class Thread {
 public:
  /// False when the system has no thread to give.
  bool Start(std::function<void()> body);

  /// Blocks until the thread has ended. Does nothing when there is none.
  void Join();

  /// Join, for a caller under the loader's lock, where no thread can end by itself: calls
  /// `ask_to_return`, blocks until the body has returned, then removes the thread. The body must
  /// have begun, and must not return before it is asked to.
  void Discard(const std::function<void()>& ask_to_return);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace norvalib
