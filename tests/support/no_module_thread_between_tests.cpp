// Linked into the binaries whose tests drive the loaded module: every test
// starts and ends with no thread of an active object and no delivery thread
// of the engine alive, and a failure says which side of a test found one.
// Trace captures and thread counts are process-wide, so that a thread that
// an earlier test left behind could write the fatal report that a later one
// sees, or be the thread that it finds left over.
#include <gtest/gtest.h>

#include "threads.h"

namespace {

// GoogleTest owns it and calls it on the main thread around each test; the
// failures it adds belong to that test.
class NoModuleThreadBetweenTests final : public ::testing::EmptyTestEventListener {
 public:
  void OnTestStart(const ::testing::TestInfo&) override {
    EXPECT_TRUE(zelk::testing::waitForNoModuleThread())
        << "a thread of an earlier test is still alive as this test starts: "
        << zelk::testing::moduleThreadsAlive();
  }

  void OnTestEnd(const ::testing::TestInfo&) override {
    EXPECT_TRUE(zelk::testing::waitForNoModuleThread())
        << "this test left a thread alive: " << zelk::testing::moduleThreadsAlive();
  }
};

bool install() {
  ::testing::UnitTest::GetInstance()->listeners().Append(new NoModuleThreadBetweenTests);
  return true;
}

[[maybe_unused]] const bool kInstalled = install();

}  // namespace
