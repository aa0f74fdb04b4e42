// Busy-waiting done with care: a hint to the processor for the inside of a
// spin loop. Used by the active objects and their queues.
#ifndef QOR_PLATFORM_TESK_SPIN_WAIT_H_
#define QOR_PLATFORM_TESK_SPIN_WAIT_H_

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

// Spins until `done()` is true, for what another thread finishes within a
// few instructions unless it is preempted: then yielding lets it run.
template <typename Done>
void spinUntil(Done done) {
  for (unsigned spins = 1; !done(); ++spins) {
    if (spins % 64 == 0) {
      std::this_thread::yield();
    } else {
      pauseWhileSpinning();
    }
  }
}

}  // namespace qor::platform::tesk

#endif  // QOR_PLATFORM_TESK_SPIN_WAIT_H_
