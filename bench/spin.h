// A hint to the processor inside a busy-wait loop.
#ifndef ZELK_BENCH_SPIN_H_
#define ZELK_BENCH_SPIN_H_

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#else
#include <thread>
#endif

namespace zelk::bench {

inline void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

}  // namespace zelk::bench

#endif  // ZELK_BENCH_SPIN_H_
