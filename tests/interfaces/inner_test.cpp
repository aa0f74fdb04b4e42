/*
 * Checks how data held in Inner behaves when it is reached on its active object's thread, off that
 * thread, and with no active object at all. The tests call an Owner or a bare Inner through runOn
 * or straight from the test's own thread, then read the captured trace. A report never blocks the
 * access: the data is still returned and changed, so the tests can check both the report and the
 * contents.
 */
#include "active_object.h"

#include <list>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "threads.h"
#include "trace_capture.h"

namespace {

using qor::iface::tesk::IActiveObject;
using qor::iface::tesk::Inner;
using zelk::testing::runOn;
using zelk::testing::TraceCapture;

constexpr char kIllegalAccess[] = "Illegal access: active object thread required";
constexpr char kNoActiveObject[] = "The inner data is not associated with an active object.";
constexpr char kGuard[] = "This call must be scheduled in tesk thread!";

// A class shaped like the module's: data behind Inner, an operation with the
// entry guard that also reaches its data.
class Owner {
 public:
  struct InnerData {
    // The function text expected by the off-thread test contains this string, although the struct
    // itself sits in an unnamed namespace, so the two must change together.
    static constexpr const char kTypeName[] = "qor::brulo::zelk::Owner::InnerData";
    std::list<int> mValues;
  };

  explicit Owner(std::shared_ptr<IActiveObject> activeObject)
      : mActiveObject(activeObject), mInner(activeObject) {}

  void add(int value) {
    // Reports a call from a foreign thread but lets it go on to the next line, where get reports a
    // second time.
    QOR_REQUIRE_ACTIVE_OBJECT_THREAD(mActiveObject, "qor::brulo::zelk::Owner::add");
    mInner.get()->mValues.push_back(value);
  }

  std::shared_ptr<IActiveObject> mActiveObject;
  Inner<InnerData> mInner;
};

class InnerTest : public ::testing::Test {
 protected:
  std::shared_ptr<IActiveObject> mActive =
      qor::iface::tesk::IObjectFactory::GetObjectFactory()->createActiveObject("TEST_INNER");
  TraceCapture mCapture;
};

TEST_F(InnerTest, GetOnTheActiveObjectThreadReportsNothing) {
  Owner owner(mActive);
  runOn(*mActive, [&] { owner.add(1); });
  EXPECT_TRUE(mCapture.records().empty());
  runOn(*mActive, [&] { EXPECT_EQ(owner.mInner.get()->mValues, std::list<int>{1}); });
}

TEST_F(InnerTest, GetOffTheThreadReportsOncePerCallAndStillReturnsTheData) {
  Owner owner(mActive);
  // This get and the one in the size check both run on the test's thread, hence two reports below.
  // The value pushed here is what makes the size 1.
  owner.mInner.get()->mValues.push_back(7);
  EXPECT_EQ(owner.mInner.get()->mValues.size(), 1u);
  const auto fatals = mCapture.fatals();
  ASSERT_EQ(fatals.size(), 2u);
  for (const auto& fatal : fatals) {
    EXPECT_EQ(fatal.message, kIllegalAccess);
    EXPECT_EQ(fatal.function,
              "qor::iface::tesk::Inner<struct qor::brulo::zelk::Owner::InnerData>::get");
    EXPECT_EQ(fatal.file, "interfaces/active_object.h");
    EXPECT_EQ(fatal.tag, "ZELK");
    EXPECT_EQ(fatal.severity, 1);
    EXPECT_EQ(fatal.component, 11504);
  }
}

TEST_F(InnerTest, GetWithoutActiveObjectReportsAndReturnsTheData) {
  Inner<Owner::InnerData> inner(nullptr);
  inner.get()->mValues.push_back(3);
  EXPECT_EQ(mCapture.fatalMessages(), std::vector<std::string>{kNoActiveObject});
}

TEST_F(InnerTest, GuardedOperationOffTheThreadReportsGuardThenGetAndDoesItsWork) {
  Owner owner(mActive);
  owner.add(5);
  const auto fatals = mCapture.fatals();
  ASSERT_EQ(fatals.size(), 2u);
  EXPECT_EQ(fatals[0].message, kGuard);
  EXPECT_EQ(fatals[0].function, "qor::brulo::zelk::Owner::add");
  EXPECT_EQ(fatals[0].file, "tests/interfaces/inner_test.cpp");
  EXPECT_EQ(fatals[1].message, kIllegalAccess);
  mCapture.clear();
  runOn(*mActive, [&] { EXPECT_EQ(owner.mInner.get()->mValues, std::list<int>{5}); });
}

TEST_F(InnerTest, DestroyingTheHolderOffTheThreadReportsNothing) {
  std::unique_ptr<Owner> owner;
  runOn(*mActive, [&] {
    owner = std::make_unique<Owner>(mActive);
    owner->add(1);
  });
  // The list still holds a value here, so its contents are freed on the test's thread.
  owner.reset();
  EXPECT_TRUE(mCapture.records().empty());
}

}  // namespace
