#include "active_object.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "active_object_runtime.h"
#include "threads.h"
#include "trace_capture.h"

namespace {

using qor::iface::tesk::IActiveObject;
using qor::iface::tesk::IObjectFactory;
using qor::platform::tesk::waitingHolderCount;
using qor::platform::yunt::Record;
using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::Field;
using zelk::testing::moduleThreadsAlive;
using zelk::testing::runOn;
using zelk::testing::waitForNoModuleThread;
using zelk::testing::waitUntil;

std::shared_ptr<IActiveObject> makeActiveObject() {
  return IObjectFactory::GetObjectFactory()->createActiveObject("TEST_ACTIVE");
}

// The library's active objects end through IShutdown, found as a component
// finds it.
void shutdown(IActiveObject& active, std::function<void()> last) {
  auto* const ending = dynamic_cast<qor::platform::tesk::IShutdown*>(&active);
  ASSERT_NE(ending, nullptr) << "the active object offers no shutdown";
  ending->shutdown(std::move(last));
}

// Waits, with a long deadline, until `sentinel` is its only reference: the
// tasks that held copies of it are destroyed. True when they are.
bool isOnlyReference(const std::shared_ptr<int>& sentinel) {
  return waitUntil([&] { return sentinel.use_count() == 1; });
}

TEST(ActiveObjectTest, PostReturnsBeforeTheTaskRuns) {
  auto active = makeActiveObject();
  std::promise<void> release;
  std::atomic<bool> ran{false};
  active->post([&] {
    release.get_future().wait();
    ran = true;
  });
  EXPECT_FALSE(ran);
  release.set_value();
  zelk::testing::drainActiveObjects();
  EXPECT_TRUE(ran);
}

TEST(ActiveObjectTest, PostOnItsOwnThreadDoesNotRunTheTaskAtOnce) {
  auto active = makeActiveObject();
  std::vector<int> order;
  runOn(*active, [&] {
    active->post([&] { order.push_back(2); });
    order.push_back(1);
  });
  runOn(*active, [] {});
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(ActiveObjectTest, RunsEveryTaskOnceInPostingOrderOfEachProducer) {
  constexpr int kProducers = 4;
  constexpr int kTasksEach = 20000;
  auto active = makeActiveObject();
  std::vector<int> lastSeen(kProducers, -1);
  std::atomic<int> outOfOrder{0};
  std::atomic<int> offThread{0};
  std::atomic<int> total{0};
  std::vector<std::thread> producers;
  for (int producer = 0; producer < kProducers; ++producer) {
    producers.emplace_back([&, producer] {
      for (int i = 0; i < kTasksEach; ++i) {
        active->post([&, producer, i] {
          outOfOrder += lastSeen[producer] + 1 == i ? 0 : 1;
          offThread += active->isCurrentThread() ? 0 : 1;
          lastSeen[producer] = i;
          ++total;
        });
      }
    });
  }
  for (auto& producer : producers) {
    producer.join();
  }
  zelk::testing::drainActiveObjects();
  EXPECT_EQ(total, kProducers * kTasksEach);
  EXPECT_EQ(outOfOrder, 0);
  EXPECT_EQ(offThread, 0);
}

TEST(ActiveObjectTest, IsCurrentThreadOnlyOnItsOwnThread) {
  auto active = makeActiveObject();
  auto other = makeActiveObject();
  bool onOwn = false;
  bool onOther = true;
  runOn(*active, [&] { onOwn = active->isCurrentThread(); });
  runOn(*other, [&] { onOther = active->isCurrentThread(); });
  EXPECT_TRUE(onOwn);
  EXPECT_FALSE(onOther);
  EXPECT_FALSE(active->isCurrentThread());
}

TEST(ActiveObjectTest, ScopedLockWaitsForTheRunningTaskAndKeepsLaterTasksOut) {
  auto active = makeActiveObject();
  std::promise<void> taskStarted;
  std::promise<void> finishTask;
  std::atomic<bool> firstTaskDone{false};
  std::atomic<bool> laterTaskRan{false};
  active->post([&] {
    taskStarted.set_value();
    finishTask.get_future().wait();
    firstTaskDone = true;
  });
  taskStarted.get_future().wait();

  std::promise<bool> firstDoneWhenLocked;
  std::promise<void> unlock;
  std::thread locker([&] {
    IActiveObject::scoped_lock lock(active);
    firstDoneWhenLocked.set_value(firstTaskDone.load());
    active->post([&] { laterTaskRan = true; });
    unlock.get_future().wait();
    EXPECT_FALSE(laterTaskRan.load());
  });
  finishTask.set_value();
  EXPECT_TRUE(firstDoneWhenLocked.get_future().get());
  // The later task is queued while the lock is held; give the thread time
  // in which it would run it if the lock did not keep it out.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(laterTaskRan.load());
  unlock.set_value();
  locker.join();
  zelk::testing::drainActiveObjects();
  EXPECT_TRUE(laterTaskRan.load());
}

// The thread takes all queued tasks at once: a task queued behind the
// running one before the lock is taken must still wait for the lock.
TEST(ActiveObjectTest, ScopedLockKeepsOutATaskQueuedBehindTheRunningOne) {
  auto active = makeActiveObject();
  std::promise<void> queueBoth;
  std::promise<void> taskStarted;
  std::promise<void> finishTask;
  std::atomic<bool> queuedTaskRan{false};
  active->post([queued = queueBoth.get_future().share()] { queued.wait(); });
  active->post([&] {
    taskStarted.set_value();
    finishTask.get_future().wait();
  });
  active->post([&] { queuedTaskRan = true; });
  queueBoth.set_value();
  taskStarted.get_future().wait();

  std::promise<void> locked;
  std::promise<void> unlock;
  std::thread locker([&] {
    IActiveObject::scoped_lock lock(active);
    locked.set_value();
    unlock.get_future().wait();
  });
  // The locker waits for the running task before it finishes.
  ASSERT_TRUE(waitUntil([&] { return waitingHolderCount(*active) == 1; }));
  finishTask.set_value();
  locked.get_future().wait();
  EXPECT_FALSE(queuedTaskRan.load());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(queuedTaskRan.load());
  unlock.set_value();
  locker.join();
  zelk::testing::drainActiveObjects();
  EXPECT_TRUE(queuedTaskRan.load());
}

TEST(ActiveObjectTest, ScopedLockInsideATaskDoesNotDeadlock) {
  auto active = makeActiveObject();
  bool locked = false;
  runOn(*active, [&] {
    IActiveObject::scoped_lock lock(active);
    locked = true;
  });
  EXPECT_TRUE(locked);
}

TEST(ActiveObjectTest, ExceptionLeavingATaskIsReportedAndTheNextTaskRuns) {
  zelk::testing::TraceCapture capture;
  auto active = makeActiveObject();
  active->post([] { throw std::runtime_error("sensor on fire"); });
  bool nextRan = false;
  runOn(*active, [&] { nextRan = true; });
  EXPECT_TRUE(nextRan);
  const auto fatals = capture.fatals();
  ASSERT_EQ(fatals.size(), 1u);
  EXPECT_NE(fatals[0].message.find("sensor on fire"), std::string::npos);
  EXPECT_NE(fatals[0].message.find("TEST_ACTIVE"), std::string::npos);
}

// Each exception that leaves a task gives one fatal report from the active
// object's run loop, with the object's name and, where there is one, the
// exception's text.
TEST(ActiveObjectTest, ExceptionLeavingATaskIsAFatalReportOfTheRunLoop) {
  struct Case {
    const char* name;
    std::function<void()> task;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"standard exception", [] { throw std::runtime_error("sensor on fire"); },
       "Exception left a task of TEST_ACTIVE: sensor on fire"},
      {"standard exception without text", [] { throw std::bad_alloc(); },
       "Exception left a task of TEST_ACTIVE: std::bad_alloc"},
      {"exception of another type", [] { throw 217; },
       "Exception of unknown type left a task of TEST_ACTIVE"},
  };
  for (const Case& c : cases) {
    zelk::testing::TraceCapture capture;
    auto active = makeActiveObject();
    active->post(c.task);
    runOn(*active, [] {});
    EXPECT_THAT(
        capture.fatals(),
        ElementsAre(AllOf(Field(&Record::function, "qor::platform::tesk::ActiveObject::run"),
                          Field(&Record::message, c.message), Field(&Record::tag, "TESK"))))
        << c.name;
  }
}

TEST(ActiveObjectTest, LastReferenceDestroysQueuedTasksUnrunAndEndsTheThread) {
  const auto threadsBefore = zelk::testing::baselineThreadCount();
  auto active = makeActiveObject();
  auto sentinel = std::make_shared<int>(0);
  std::promise<void> taskStarted;
  std::promise<void> tasksQueued;
  std::atomic<bool> queuedWereDestroyed{false};
  std::atomic<int> queuedRan{0};
  // The running task lasts until the release has destroyed the queued tasks
  // (or, should it never do so, until the deadline).
  active->post([&] {
    taskStarted.set_value();
    tasksQueued.get_future().wait();
    queuedWereDestroyed = isOnlyReference(sentinel);
  });
  taskStarted.get_future().wait();
  for (int i = 0; i < 10; ++i) {
    active->post([&, sentinel] { ++queuedRan; });
  }
  EXPECT_EQ(sentinel.use_count(), 11);
  tasksQueued.set_value();

  active.reset();

  EXPECT_TRUE(queuedWereDestroyed);
  EXPECT_EQ(queuedRan, 0);
  EXPECT_EQ(sentinel.use_count(), 1);
  if (threadsBefore) {
    EXPECT_TRUE(zelk::testing::waitForThreadCountAtMost(*threadsBefore));
  }
  EXPECT_TRUE(waitForNoModuleThread()) << moduleThreadsAlive();
}

// Tasks that the thread took together with the running one are destroyed
// unrun too, once the running task has finished.
TEST(ActiveObjectTest, LastReferenceDestroysUnrunTheTasksTakenWithTheRunningOne) {
  auto active = makeActiveObject();
  auto sentinel = std::make_shared<int>(0);
  std::promise<void> queueAll;
  std::promise<void> taskStarted;
  std::atomic<int> queuedRan{0};
  active->post([queued = queueAll.get_future().share()] { queued.wait(); });
  active->post([&] {
    taskStarted.set_value();
    // Runs on while the release below destroys the queued tasks.
    isOnlyReference(sentinel);
  });
  for (int i = 0; i < 10; ++i) {
    active->post([&, sentinel] { ++queuedRan; });
  }
  queueAll.set_value();
  taskStarted.get_future().wait();

  active.reset();

  EXPECT_EQ(queuedRan, 0);
  EXPECT_EQ(sentinel.use_count(), 1);
}

TEST(ActiveObjectTest, LastReferenceReleasedInsideItsOwnTaskEndsTheThread) {
  const auto threadsBefore = zelk::testing::baselineThreadCount();
  auto active = makeActiveObject();
  std::promise<void> startTasks;
  std::promise<void> released;
  active->post([started = startTasks.get_future().share()] { started.wait(); });
  active->post([held = active, &released]() mutable {
    held.reset();
    released.set_value();
  });
  active.reset();  // The second task now holds the last reference.
  startTasks.set_value();
  released.get_future().wait();
  if (threadsBefore) {
    EXPECT_TRUE(zelk::testing::waitForThreadCountAtMost(*threadsBefore));
  }
  EXPECT_TRUE(waitForNoModuleThread()) << moduleThreadsAlive();
}

// Shutdown ends the object although references remain (its tasks' own, as
// when a queued task holds its active object): the running task finishes,
// queued and later tasks are destroyed unrun, and the last task runs as the
// object's own before shutdown returns. From inside a task the last one
// runs at once, in that task.
TEST(ActiveObjectTest, ShutdownWhileReferencedDropsQueuedAndLaterTasksAndRunsTheLastOne) {
  for (const bool fromOwnTask : {false, true}) {
    SCOPED_TRACE(fromOwnTask ? "from a task of its own" : "from another thread");
    auto active = makeActiveObject();
    auto sentinel = std::make_shared<int>(0);
    std::promise<void> taskStarted;
    std::promise<void> finishTask;
    std::atomic<bool> runningTaskFinished{false};
    std::promise<void> taskFinished;
    std::atomic<int> droppedRan{0};
    std::atomic<bool> lastOnItsThread{false};
    std::atomic<bool> lastRan{false};
    const auto last = [&] {
      lastOnItsThread = active->isCurrentThread();
      lastRan = runningTaskFinished.load() || fromOwnTask;
    };
    active->post([&, finish = finishTask.get_future().share()] {
      taskStarted.set_value();
      finish.wait();
      if (fromOwnTask) {
        shutdown(*active, last);
        EXPECT_TRUE(lastRan);
      }
      runningTaskFinished = true;
      taskFinished.set_value();
    });
    taskStarted.get_future().wait();
    for (int i = 0; i < 10; ++i) {
      active->post([&, sentinel, active] { ++droppedRan; });
    }
    if (fromOwnTask) {
      finishTask.set_value();
      taskFinished.get_future().wait();
    } else {
      // The running task finishes once shutdown has destroyed the queued
      // tasks, and with them their references to the sentinel.
      std::thread finisher([&] {
        isOnlyReference(sentinel);
        finishTask.set_value();
      });
      shutdown(*active, last);
      finisher.join();
    }
    EXPECT_TRUE(runningTaskFinished);
    EXPECT_TRUE(lastRan) << "the last task ran before the running one finished";
    EXPECT_TRUE(lastOnItsThread);
    active->post([&, sentinel] { ++droppedRan; });
    EXPECT_EQ(sentinel.use_count(), 1) << "a dropped task was kept";
    EXPECT_EQ(droppedRan, 0);
    shutdown(*active, [&] { ADD_FAILURE() << "a second shutdown ran its task"; });
    active.reset();
    EXPECT_TRUE(waitForNoModuleThread()) << moduleThreadsAlive();
  }
}

// Shutdown racing with posts from several threads: once it has returned and
// every post has returned, no task is left in the queue, whether the
// shutdown or the post itself destroyed it.
TEST(ActiveObjectTest, ShutdownDuringPostsFromManyThreadsLeavesNoTaskQueued) {
  constexpr int kRounds = 20;
  constexpr int kProducers = 4;
  for (int round = 0; round < kRounds; ++round) {
    auto active = makeActiveObject();
    auto sentinel = std::make_shared<int>(0);
    std::atomic<int> ran{0};
    std::atomic<bool> stopPosting{false};
    std::vector<std::thread> producers;
    for (int producer = 0; producer < kProducers; ++producer) {
      producers.emplace_back([&] {
        while (!stopPosting.load()) {
          active->post([&ran, sentinel] { ++ran; });
        }
      });
    }
    while (ran.load() < 1000) {
      std::this_thread::yield();
    }
    shutdown(*active, [] {});
    stopPosting = true;
    for (auto& producer : producers) {
      producer.join();
    }
    EXPECT_EQ(sentinel.use_count(), 1) << "round " << round << ": a task stayed queued";
  }
}

// Posts that find the thread running, spinning or asleep, with pauses below,
// around and well above how long it keeps looking for work: every task runs
// once, in order, and none is left waiting for a wake-up that never comes.
class ActiveObjectPauseTest : public ::testing::TestWithParam<std::chrono::microseconds> {};

TEST_P(ActiveObjectPauseTest, EveryTaskRunsWhateverThePauseBetweenPosts) {
  constexpr int kTasks = 40;
  auto active = makeActiveObject();
  std::vector<int> order;
  for (int i = 0; i < kTasks; ++i) {
    active->post([&order, i] { order.push_back(i); });
    std::this_thread::sleep_for(GetParam());
    // Alternates a pause before the post with one after the task has run.
    if (i % 2 == 1) {
      ASSERT_TRUE(qor::platform::tesk::waitUntilIdle(std::chrono::seconds(10))) << "task " << i;
    }
  }
  ASSERT_TRUE(qor::platform::tesk::waitUntilIdle(std::chrono::seconds(10)));
  std::vector<int> expected(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    expected[i] = i;
  }
  EXPECT_EQ(order, expected);
}

INSTANTIATE_TEST_SUITE_P(Pauses,
                         ActiveObjectPauseTest,
                         ::testing::Values(std::chrono::microseconds(0),
                                           std::chrono::microseconds(5),
                                           std::chrono::microseconds(30),
                                           std::chrono::microseconds(2000)));

// However many tasks are queued behind the running one (the queue stores
// them in blocks of a few hundred), the last reference destroys all of them
// unrun, and the running task finishes.
class ActiveObjectQueuedTest : public ::testing::TestWithParam<int> {};

TEST_P(ActiveObjectQueuedTest, LastReferenceDestroysEveryQueuedTaskUnrun) {
  auto active = makeActiveObject();
  auto sentinel = std::make_shared<int>(0);
  std::promise<void> taskStarted;
  std::promise<void> tasksQueued;
  std::atomic<bool> runningFinished{false};
  std::atomic<int> queuedRan{0};
  active->post([&] {
    taskStarted.set_value();
    tasksQueued.get_future().wait();
    // Runs on while the release below destroys the queued tasks.
    isOnlyReference(sentinel);
    runningFinished = true;
  });
  taskStarted.get_future().wait();
  for (int i = 0; i < GetParam(); ++i) {
    active->post([&, sentinel] { ++queuedRan; });
  }
  EXPECT_EQ(sentinel.use_count(), GetParam() + 1);
  tasksQueued.set_value();

  active.reset();

  EXPECT_TRUE(runningFinished);
  EXPECT_EQ(queuedRan, 0);
  EXPECT_EQ(sentinel.use_count(), 1);
}

INSTANTIATE_TEST_SUITE_P(QueueLengths,
                         ActiveObjectQueuedTest,
                         ::testing::Values(254, 255, 256, 2000));

TEST(ActiveObjectTest, WaitUntilIdleWaitsForTasksThatPostFurtherTasks) {
  auto first = makeActiveObject();
  auto second = makeActiveObject();
  std::atomic<bool> secondRan{false};
  first->post([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    second->post([&] { secondRan = true; });
  });
  ASSERT_TRUE(qor::platform::tesk::waitUntilIdle(std::chrono::seconds(10)));
  EXPECT_TRUE(secondRan);
}

TEST(ActiveObjectTest, WaitUntilIdleRefusesToWaitOnAnActiveObjectThread) {
  auto active = makeActiveObject();
  bool waited = true;
  runOn(*active, [&] { waited = qor::platform::tesk::waitUntilIdle(std::chrono::seconds(1)); });
  EXPECT_FALSE(waited);
}

}  // namespace
