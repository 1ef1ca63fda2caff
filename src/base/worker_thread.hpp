#pragma once

#include <atomic>
#include <functional>
#include <mutex>

#include "platform/named_event.hpp"
#include "platform/thread.hpp"

namespace norvalib {

enum class ThreadState : std::uint32_t {
  NotStarted = 0,
  Running = 1,
  StopRequested = 2,
  Ended = 3
};

/// A thread whose body loops while Running(). It may be started again once it has ended. Every
/// operation is thread-safe.
///
/// Declare it after the members that its body uses: its end stops the thread and waits for it.
class WorkerThread {
 public:
  WorkerThread() = default;
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;
  ~WorkerThread() { Stop(kForever); }

  /// True when the thread runs, as it may have before. False when the system has no thread to give
  /// or the last one, though asked to stop, has not ended.
  ///
  /// A request to stop also sets `wake`, so that a body that waits on that event ends at once.
  bool Start(std::function<void()> body, NamedEvent wake = {});

  ThreadState State() const { return state_; }
  bool Running() const { return state_ == ThreadState::Running; }

  /// For the body: sleeps, unless or until it is asked to stop. Gives Running().
  bool Pause(Millis duration) const { return !stop_.Wait(duration) && Running(); }

  /// Does not block.
  void RequestStop();

  /// Blocks until the thread has ended (true) or the time is up. Not for the body itself.
  bool Join(Millis limit);

  bool Stop(Millis limit) {
    RequestStop();
    return Join(limit);
  }

 private:
  void Run(const std::function<void()>& body);

  std::mutex mutex_;
  std::atomic<ThreadState> state_{ThreadState::NotStarted};
  const NamedEvent stop_ = NamedEvent::Unnamed(ResetMode::Manual);
  const NamedEvent ended_ = NamedEvent::Unnamed(ResetMode::Manual);
  NamedEvent wake_;
  Thread thread_;
};

/// Asks all the threads to stop, then blocks until all have ended (true) or the time is up.
bool StopAll(std::initializer_list<WorkerThread*> threads, Millis limit);

}  // namespace norvalib
