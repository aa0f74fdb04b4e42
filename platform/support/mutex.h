// A mutex and its scoped lock that the thread-safety analysis knows about:
// the standard library's std::mutex carries no annotations.
#ifndef QOR_PLATFORM_SUPPORT_MUTEX_H_
#define QOR_PLATFORM_SUPPORT_MUTEX_H_

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "thread_annotations.h"

namespace qor::platform::support {

// A std::mutex that fields and functions can name in GUARDED_BY and
// REQUIRES. Any thread may lock it; its owner is the object whose state it
// guards.
class CAPABILITY("mutex") Mutex {
 public:
  void lock() ACQUIRE() { mMutex.lock(); }
  void unlock() RELEASE() { mMutex.unlock(); }

 private:
  friend class MutexLock;
  std::mutex mMutex;
};

// Holds a Mutex for its scope, on the thread that made it, which may let the
// mutex go and take it again in between (unlock, lock) and wait on a
// condition variable with it. A condition's predicate runs with the mutex
// held; mark it REQUIRES(mutex) so that it may read what the mutex guards.
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : mLock(mutex.mMutex) {}
  ~MutexLock() RELEASE() {}

  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  void lock() ACQUIRE() { mLock.lock(); }
  void unlock() RELEASE() { mLock.unlock(); }

  template <class Predicate>
  void wait(std::condition_variable& condition, Predicate predicate) {
    condition.wait(mLock, predicate);
  }

  template <class Rep, class Period, class Predicate>
  bool waitFor(std::condition_variable& condition,
               std::chrono::duration<Rep, Period> timeout,
               Predicate predicate) {
    return condition.wait_for(mLock, timeout, predicate);
  }

  template <class Clock, class Duration, class Predicate>
  bool waitUntil(std::condition_variable& condition,
                 std::chrono::time_point<Clock, Duration> deadline,
                 Predicate predicate) {
    return condition.wait_until(mLock, deadline, predicate);
  }

 private:
  std::unique_lock<std::mutex> mLock;
};

}  // namespace qor::platform::support

#endif  // QOR_PLATFORM_SUPPORT_MUTEX_H_
