// Makes one allocation fail with std::bad_alloc, on a chosen thread. Linking
// allocation_failure.cpp into a test binary replaces the global operator new
// and delete of the whole process, the libraries it loads included.
#ifndef ZELK_TESTS_RELIABILITY_ALLOCATION_FAILURE_H_
#define ZELK_TESTS_RELIABILITY_ALLOCATION_FAILURE_H_

#include <thread>

namespace zelk::testing {

// The next allocation made on `thread` throws std::bad_alloc; later ones
// succeed again. Safe on any thread.
void failNextAllocationOn(std::thread::id thread);

// True when the failure armed last has happened.
bool allocationFailed();

}  // namespace zelk::testing

#endif  // ZELK_TESTS_RELIABILITY_ALLOCATION_FAILURE_H_
