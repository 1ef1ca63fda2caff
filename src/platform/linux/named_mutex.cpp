#include "platform/named_mutex.hpp"

#include <pthread.h>

#include <algorithm>
#include <cerrno>

#include "platform/linux/named_object.hpp"
#include "platform/linux/timespec.hpp"

#ifdef __SANITIZE_THREAD__
#include <sanitizer/tsan_interface.h>
#endif

namespace norvalib {
namespace {

// A waiter that is woken and then killed can take the wake-up with it, so nobody sleeps for long.
constexpr Millis kLongestSleep = 100ms;

pthread_mutex_t* MutexOf(void* object) { return static_cast<pthread_mutex_t*>(object); }

void Initialise(void* object) {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
  pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(MutexOf(object), &attributes);
  pthread_mutexattr_destroy(&attributes);
}

int TimedLock(pthread_mutex_t* mutex, Millis limit) {
  const timespec end = MonotonicTimeAfter(limit);
#ifdef __SANITIZE_THREAD__
  // The sanitizer's runtime does not know pthread_mutex_clocklock, so it is told what happened.
  __tsan_mutex_pre_lock(mutex, __tsan_mutex_try_lock);
  const int error = pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &end);
  const unsigned outcome = error == 0 || error == EOWNERDEAD ? 0 : __tsan_mutex_try_lock_failed;
  __tsan_mutex_post_lock(mutex, __tsan_mutex_try_lock | outcome, 0);
  return error;
#else
  return pthread_mutex_clocklock(mutex, CLOCK_MONOTONIC, &end);
#endif
}

int WaitFor(pthread_mutex_t* mutex, Millis limit) {
  const Deadline deadline(limit);
  for (;;) {
    const int error = TimedLock(mutex, std::min(deadline.Remaining(), kLongestSleep));
    if (error != ETIMEDOUT || deadline.Passed()) return error;
  }
}

}  // namespace

NamedMutex NamedMutex::Create(const std::string& name) {
  const ObjectRecipe recipe{sizeof(pthread_mutex_t), Initialise};
  return NamedMutex(HoldObject(name, ObjectKind::Mutex, &recipe).memory);
}

NamedMutex NamedMutex::Open(const std::string& name) {
  return NamedMutex(HoldObject(name, ObjectKind::Mutex).memory);
}

bool NamedMutex::Lock(Millis limit) const {
  if (!object_) return false;
  pthread_mutex_t* mutex = MutexOf(object_.get());
  int error = pthread_mutex_trylock(mutex);
  if (error == EBUSY) error = WaitFor(mutex, limit);
  if (error == EOWNERDEAD) error = pthread_mutex_consistent(mutex);
  return error == 0;
}

void NamedMutex::Unlock() const {
  if (object_) pthread_mutex_unlock(MutexOf(object_.get()));
}

}  // namespace norvalib
