// Counting and listing the threads of this process, for tests that check
// that no thread is left behind. Needs none of the platform libraries.
#ifndef ZELK_TESTS_SUPPORT_THREAD_COUNT_H_
#define ZELK_TESTS_SUPPORT_THREAD_COUNT_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zelk::testing {

// How long a test waits for what another thread is about to do: far longer
// than it takes, so that a loaded machine (CI may get two busy cores) that
// leaves a thread unscheduled for a while does not fail the test.
inline constexpr std::chrono::milliseconds kLongWait = std::chrono::seconds(30);

// Polls `condition` until it holds or `timeout` has passed; returns its last
// answer.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kLongWait);

// One thread of this process: the system's id (what trace records carry)
// and, where the system gives one, its name; on Windows, for a thread
// without a description, where it started instead. A value.
struct ProcessThread {
  std::uint64_t id = 0;
  std::string name;
};

// The threads of this process, where the system lists them.
std::optional<std::vector<ProcessThread>> processThreads();

// The number of threads of this process, where the system tells it.
std::optional<int> processThreadCount();

// The threads of this process taken as a baseline: after a thread has been
// started and joined, so that helper threads of the runtime (a sanitizer's)
// are already there.
std::optional<std::vector<ProcessThread>> baselineThreads();

// The number of the baseline's threads.
std::optional<int> baselineThreadCount();

// The threads that run now and are not in `before`, for a failure message:
// "thread 4711 (ZELK_COLORCALIB), thread 4712", or "none".
std::string describeThreadsBeyond(const std::vector<ProcessThread>& before);

// Waits up to `timeout` until the process has at most `count` threads; true
// when it has (or the system cannot tell). The default is long: a released
// thread ends within milliseconds, but a loaded machine may not run it for
// a long while. Even a joined thread needs the wait: on Windows the platform's
// threads end on their own right after their release (the loader may hold
// its lock), and on Linux a joined thread is still listed for a moment after
// the join has returned (the kernel wakes the joiner before it removes the
// thread from the process).
bool waitForThreadCountAtMost(int count, std::chrono::milliseconds timeout = kLongWait);

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_THREAD_COUNT_H_
