// Counting the threads of this process, for tests that check that no thread
// is left behind. Needs none of the platform libraries.
#ifndef ZELK_TESTS_SUPPORT_THREAD_COUNT_H_
#define ZELK_TESTS_SUPPORT_THREAD_COUNT_H_

#include <chrono>
#include <optional>

namespace zelk::testing {

// The number of threads of this process, where the system tells it.
std::optional<int> processThreadCount();

// The same, taken as a baseline: after a thread has been started and joined,
// so that helper threads of the runtime (a sanitizer's) are already counted.
std::optional<int> baselineThreadCount();

// Waits up to `timeout` until the process has at most `count` threads; true
// when it has (or the system cannot tell).
bool waitForThreadCountAtMost(int count,
                              std::chrono::milliseconds timeout = std::chrono::seconds(5));

// After the last reference to an object with a thread of its own (an active
// object, the engine's sessions) is gone: true when the process has at most
// `count` threads. Linux joins such a thread before the release returns, so
// this checks at once; on Windows it ends on its own right after (the loader
// may hold its lock), so this waits a moment for it.
bool releasedThreadsHaveEnded(int count);

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_THREAD_COUNT_H_
