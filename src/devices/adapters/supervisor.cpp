#include "devices/adapters/supervisor.hpp"

namespace norvalib {

bool Supervisor::Start(Recovery recovery) {
  loss_.Reset();
  const auto watch = [this, steps = std::move(recovery)] {
    while (thread_.Running()) {
      if (loss_.Wait(kForever) && thread_.Running()) Recover(steps);
    }
  };
  return thread_.Start(watch, loss_);
}

void Supervisor::Recover(const Recovery& recovery) const {
  recovery.take_down();
  do {
    // Before the attempt, so that a loss which follows it at once is not forgotten.
    loss_.Reset();
  } while (thread_.Running() && !recovery.bring_up() && thread_.Pause(recovery.retry_pause));
}

}  // namespace norvalib
