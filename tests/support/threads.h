// Helpers for tests that run work on an active object or count threads.
#ifndef ZELK_TESTS_SUPPORT_THREADS_H_
#define ZELK_TESTS_SUPPORT_THREADS_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "active_object.h"

namespace zelk::testing {

// Runs `work` in a task of `activeObject` and waits until it has run.
void runOn(qor::iface::tesk::IActiveObject& activeObject, const std::function<void()>& work);

// Waits until every active object is idle; fails the test on a timeout.
void drainActiveObjects();

// The number of threads of this process, where the system tells it.
std::optional<int> processThreadCount();

// The same, taken as a baseline: after a thread has been started and joined,
// so that helper threads of the runtime (a sanitizer's) are already counted.
std::optional<int> baselineThreadCount();

// Waits up to `timeout` until the process has at most `count` threads; true
// when it has (or the system cannot tell).
bool waitForThreadCountAtMost(int count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_THREADS_H_
