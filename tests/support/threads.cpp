/*
 * Lets a test hold, use and empty active objects. The blocker and runOn() pair a posted task with
 * a promise and wait without a time limit. The other waits ask the runtimes and give up after one.
 */
#include "threads.h"

#include <future>

#include <gtest/gtest.h>

#include "active_object_runtime.h"
#include "engine.h"

namespace zelk::testing {

ActiveObjectBlocker::ActiveObjectBlocker(qor::iface::tesk::IActiveObject& activeObject) {
  // The task holds its own share of the future's state and captures nothing of this object, so it
  // does not depend on the blocker's lifetime.
  activeObject.post([released = mRelease.get_future().share()] { released.wait(); });
}

ActiveObjectBlocker::~ActiveObjectBlocker() {
  release();
}

void ActiveObjectBlocker::release() {
  // A second set_value() would throw std::future_error, and the destructor calls this even after
  // an explicit release.
  if (!mReleased) {
    mReleased = true;
    mRelease.set_value();
  }
}

void runOn(qor::iface::tesk::IActiveObject& activeObject, const std::function<void()>& work) {
  std::promise<void> done;
  activeObject.post([&] {
    work();
    done.set_value();
  });
  done.get_future().wait();
}

void drainActiveObjects() {
  ASSERT_TRUE(qor::platform::tesk::waitUntilIdle(std::chrono::seconds(10)));
}

void settleEngineAndActiveObjects() {
  for (int hop = 0; hop < 2; ++hop) {
    ASSERT_TRUE(qor::platform::tolvik::Engine::instance().flush(std::chrono::seconds(10)));
    // A timeout in here returns only from drainActiveObjects(), so the loop still goes on.
    drainActiveObjects();
  }
}

bool waitForNoModuleThread(std::chrono::milliseconds timeout) {
  return waitUntil(
      [] {
        return qor::platform::tesk::liveActiveObjectCount() == 0 &&
               qor::platform::tolvik::Engine::instance().deliveryThreadCount() == 0;
      },
      timeout);
}

std::string moduleThreadsAlive() {
  return "threads alive: " + std::to_string(qor::platform::tesk::liveActiveObjectCount()) +
         " of active objects, " +
         std::to_string(qor::platform::tolvik::Engine::instance().deliveryThreadCount()) +
         " of the engine's deliveries";
}

}  // namespace zelk::testing
