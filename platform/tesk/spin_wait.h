// Busy-waiting done with care: a hint to the processor for the inside of a
// spin loop, and a mutex for very short critical sections that spins a
// little before it blocks. Used by the active objects' queues.
#ifndef QOR_PLATFORM_TESK_SPIN_WAIT_H_
#define QOR_PLATFORM_TESK_SPIN_WAIT_H_

#include <mutex>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace qor::platform::tesk {

// Tells the processor that the caller is spinning, so that it saves power
// and lets a sibling hardware thread run.
inline void pauseWhileSpinning() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// A mutex for critical sections of a few dozen instructions, taken by many
// threads. A thread that finds it taken spins briefly, since the holder is
// about to let go, and only then blocks; an ordinary mutex would put it to
// sleep at once and make the holder pay a system call to wake it. Blocking
// is the standard mutex's own, which works alike on every platform. Meets the
// standard's Lockable requirements; usable on any thread.
class SpinningMutex {
 public:
  void lock() {
    if (!mMutex.try_lock()) {
      lockContended();
    }
  }

  bool try_lock() { return mMutex.try_lock(); }

  void unlock() { mMutex.unlock(); }

 private:
  // A waiter backs off exponentially, so that the waiters leave the lock's
  // cache line alone and the holder keeps it; about 1000 pauses in all,
  // tens of microseconds, before it blocks.
  static constexpr int kSpins = 20;
  static constexpr int kMaxPauses = 64;

  void lockContended() {
    int pauses = 1;
    for (int spin = 0; spin < kSpins; ++spin) {
      for (int i = 0; i < pauses; ++i) {
        pauseWhileSpinning();
      }
      pauses = pauses < kMaxPauses ? pauses * 2 : pauses;
      if (mMutex.try_lock()) {
        return;
      }
    }
    mMutex.lock();
  }

  std::mutex mMutex;
};

}  // namespace qor::platform::tesk

#endif  // QOR_PLATFORM_TESK_SPIN_WAIT_H_
