#include "platform/thread.hpp"

#include <process.h>

#include <atomic>

#include "platform/win32/windows.hpp"

namespace norvalib {

struct Thread::State {
  static unsigned WINAPI Run(void* argument) {
    State& state = *static_cast<State*>(argument);
    state.body();
    if (state.park_on_return)
      SignalObjectAndWait(state.parked.get(), GetCurrentThread(), INFINITE, FALSE);
    return 0;
  }

  std::function<void()> body;
  std::shared_ptr<void> thread;
  std::shared_ptr<void> parked;
  std::atomic<bool> park_on_return{false};
};

bool Thread::Start(std::function<void()> body) {
  auto state = std::make_shared<State>();
  state->body = std::move(body);
  state->thread = OwnHandle(
      reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, State::Run, state.get(), 0, nullptr)));
  if (!state->thread) return false;
  state_ = std::move(state);
  return true;
}

void Thread::Join() {
  if (state_) WaitForSingleObject(state_->thread.get(), INFINITE);
  state_.reset();
}

// The thread parks itself in a system call, where it holds no lock and runs none of our code, and
// so can be terminated safely.
void Thread::Discard(const std::function<void()>& ask_to_return) {
  if (!state_) return;
  state_->parked = OwnHandle(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  state_->park_on_return = true;
  ask_to_return();
  WaitForSingleObject(state_->parked.get(), INFINITE);
  TerminateThread(state_->thread.get(), 0);
  Join();
}

}  // namespace norvalib
