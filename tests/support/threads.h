// Helpers for tests that run work on an active object, and (thread_count.h)
// count threads.
#ifndef ZELK_TESTS_SUPPORT_THREADS_H_
#define ZELK_TESTS_SUPPORT_THREADS_H_

#include <functional>

#include "active_object.h"
#include "thread_count.h"

namespace zelk::testing {

// Runs `work` in a task of `activeObject` and waits until it has run.
void runOn(qor::iface::tesk::IActiveObject& activeObject, const std::function<void()>& work);

// Waits until every active object is idle; fails the test on a timeout.
void drainActiveObjects();

// Waits until the simulated engine has handed over everything published or
// sent and every active object is idle, twice over: a message's handling may
// send a request whose reply takes the same two hops again. Fails the test
// on a timeout.
void settleEngineAndActiveObjects();

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_THREADS_H_
