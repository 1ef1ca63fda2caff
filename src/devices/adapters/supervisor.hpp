#pragma once

#include "base/worker_thread.hpp"

namespace norvalib {

/// A thread that brings a lost device back.
class Supervisor {
 public:
  struct Recovery {
    /// Ends the threads that report losses, and lets go of the device.
    std::function<void()> take_down;

    /// Tried until it succeeds. When it fails it leaves the device down.
    std::function<bool()> bring_up;

    Millis retry_pause;
  };

  bool Start(Recovery recovery);

  /// Blocks while a step of the recovery runs, so the caller must hold no lock that those take.
  void Stop(Millis limit = kForever) { thread_.Stop(limit); }

  /// From any thread. Does not block.
  void ReportLoss() const { loss_.Set(); }

 private:
  void Recover(const Recovery& recovery) const;

  const NamedEvent loss_ = NamedEvent::Unnamed(ResetMode::Manual);
  WorkerThread thread_;
};

}  // namespace norvalib
