#include "platform/thread.hpp"

#include <system_error>
#include <thread>

namespace norvalib {

struct Thread::State {
  std::thread thread;
};

bool Thread::Start(std::function<void()> body) {
  try {
    auto state = std::make_shared<State>();
    state->thread = std::thread(std::move(body));
    state_ = std::move(state);
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

void Thread::Join() {
  if (state_) state_->thread.join();
  state_.reset();
}

void Thread::Discard(const std::function<void()>& ask_to_return) {
  ask_to_return();
  Join();
}

}  // namespace norvalib
