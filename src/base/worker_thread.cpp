#include "base/worker_thread.hpp"

namespace norvalib {

bool WorkerThread::Start(std::function<void()> body, NamedEvent wake) {
  const std::lock_guard lock(mutex_);
  if (const ThreadState state = state_;
      state == ThreadState::Running || state == ThreadState::StopRequested) {
    return state == ThreadState::Running;
  }
  thread_.Join();
  stop_.Reset();
  ended_.Reset();
  wake_ = std::move(wake);
  state_ = ThreadState::Running;
  if (thread_.Start([this, run = std::move(body)] { Run(run); })) return true;
  state_ = ThreadState::NotStarted;
  return false;
}

void WorkerThread::RequestStop() {
  const std::lock_guard lock(mutex_);
  auto expected = ThreadState::Running;
  if (!state_.compare_exchange_strong(expected, ThreadState::StopRequested)) return;
  stop_.Set();
  wake_.Set();
}

bool WorkerThread::Join(Millis limit) {
  if (state_ != ThreadState::NotStarted && !ended_.Wait(limit)) return false;
  const std::lock_guard lock(mutex_);
  if (state_ == ThreadState::Ended) thread_.Join();
  return true;
}

void WorkerThread::Run(const std::function<void()>& body) {
  body();
  state_ = ThreadState::Ended;
  ended_.Set();
}

bool StopAll(std::initializer_list<WorkerThread*> threads, Millis limit) {
  for (WorkerThread* thread : threads) thread->RequestStop();
  const Deadline deadline(limit);
  bool all_ended = true;
  for (WorkerThread* thread : threads) all_ended &= thread->Join(deadline.Remaining());
  return all_ended;
}

}  // namespace norvalib
