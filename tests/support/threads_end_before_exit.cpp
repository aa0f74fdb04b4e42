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
  void SetUp() override { mThreadsAtStart = zelk::testing::processThreadCount(); }

  // Threads that stay on purpose (GoogleTest's own, on Windows, after a
  // failure or a SCOPED_TRACE) cost a quarter of a second here, not a
  // failure; a released thread ends within milliseconds.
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
