// Counts the allocations made with operator new, per thread: the benchmark
// binary replaces the global allocation functions.
#ifndef ZELK_BENCH_ALLOCATION_COUNTER_H_
#define ZELK_BENCH_ALLOCATION_COUNTER_H_

#include <cstdint>

namespace zelk::bench {

// How many times operator new (any form) has allocated on the calling
// thread so far.
std::uint64_t allocationsOnThisThread();

}  // namespace zelk::bench

#endif  // ZELK_BENCH_ALLOCATION_COUNTER_H_
