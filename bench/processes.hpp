#pragma once

#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

namespace bench {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

inline void Require(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "failed: %s\n", what);
  _exit(EXIT_FAILURE);
}

inline double Seconds(Clock::duration time) { return std::chrono::duration<double>(time).count(); }

template <class Condition>
void Await(Condition condition) {
  const auto deadline = Clock::now() + 30s;
  while (!condition()) {
    Require(Clock::now() < deadline, "waiting for another process");
    std::this_thread::sleep_for(20us);
  }
}

/// An object that this process shares with the children that it starts afterwards.
template <class T>
std::shared_ptr<T> MakeShared() {
  void* memory =
      mmap(nullptr, sizeof(T), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  Require(memory != MAP_FAILED, "mmap");
  return {new (memory) T{}, [](T* object) { munmap(object, sizeof(T)); }};
}

/// A forked process. Its end terminates one that was not joined.
class Child {
 public:
  explicit Child(const std::function<void()>& body) {
    std::fflush(stdout);
    id_ = fork();
    Require(id_ >= 0, "fork");
    if (id_ != 0) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    body();
    _exit(EXIT_SUCCESS);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  ~Child() {
    if (id_ != 0 && kill(id_, SIGTERM) == 0) waitpid(id_, nullptr, 0);
  }

  pid_t Id() const { return id_; }

  void Join() {
    int status = 0;
    Require(waitpid(id_, &status, 0) == id_ && status == 0, "a child process");
    id_ = 0;
  }

 private:
  pid_t id_;
};

/// The processor time that a process has used, in seconds.
inline double ProcessorTime(pid_t process) {
  clockid_t clock{};
  timespec used{};
  Require(clock_getcpuclockid(process, &clock) == 0 && clock_gettime(clock, &used) == 0, "clock");
  return static_cast<double>(used.tv_sec) + static_cast<double>(used.tv_nsec) * 1e-9;
}

}  // namespace bench
