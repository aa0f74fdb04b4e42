// The allocations of a binary that links allocations.cpp (the
// zelk_test_allocations library), which replaces the global operator new
// and delete of the whole process, the libraries it loads included: each
// allocation is counted on the allocating thread, and a test can make one
// of them fail.
#ifndef ZELK_TESTS_SUPPORT_ALLOCATIONS_H_
#define ZELK_TESTS_SUPPORT_ALLOCATIONS_H_

#include <cstdint>
#include <thread>

namespace zelk::testing {

// How many times operator new (any form) has allocated on the calling
// thread so far. A failed allocation is counted too.
std::uint64_t allocationsOnThisThread();

// The next allocation made on `thread` fails (std::bad_alloc, or null from
// the nothrow forms); later ones succeed again. Safe on any thread.
void failNextAllocationOn(std::thread::id thread);

// True when the failure armed last has happened.
bool allocationFailed();

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_ALLOCATIONS_H_
