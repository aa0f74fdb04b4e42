// Lets the threads that the tests released end before the process does.
//
// On Windows a released active object's (or engine's) thread is not joined
// but ends on its own, and Wine may crash the process when such a thread is
// still ending while the process exits. After the last test, this waits a
// moment until no more threads run than before the first.
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "thread_count.h"

namespace {

// GoogleTest owns it and calls it on the main thread, before the first test
// and after the last.
class ThreadsEndBeforeExit final : public ::testing::Environment {
 public:
  // On Windows GoogleTest starts a thread of its own for every thread the
  // first time that one records a failure or a SCOPED_TRACE, to learn when
  // it ends; the main thread's stays until the process ends. Started here,
  // before any test counts the threads, it is part of every baseline, and a
  // check that no thread was left does not fail because an earlier check
  // of the same test failed.
  void SetUp() override {
    { const ::testing::ScopedTrace startsTheMainThreadsWatcher(__FILE__, __LINE__, ""); }
    mThreadsAtStart = zelk::testing::processThreadCount();
  }

  // A thread that stays on purpose (GoogleTest's own for a thread that
  // still runs) costs a quarter of a second here, not a failure; a released
  // thread ends within milliseconds.
  void TearDown() override {
    if (mThreadsAtStart) {
      zelk::testing::waitForThreadCountAtMost(*mThreadsAtStart, std::chrono::milliseconds(250));
    }
  }

 private:
  std::optional<int> mThreadsAtStart;
};

[[maybe_unused]] ::testing::Environment* const kThreadsEndBeforeExit =
    ::testing::AddGlobalTestEnvironment(new ThreadsEndBeforeExit);

}  // namespace
