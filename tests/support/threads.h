// Helpers for tests that run work on an active object, and (thread_count.h)
// count threads.
#ifndef ZELK_TESTS_SUPPORT_THREADS_H_
#define ZELK_TESTS_SUPPORT_THREADS_H_

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "active_object.h"
#include "thread_count.h"

namespace zelk::testing {

// Keeps an active object busy in one task until released, so that the
// tasks posted meanwhile wait behind it (and so does a scoped_lock taken on
// another thread, which waits for the running task). Made and released on
// the test's thread; destroying it releases the task at the latest.
class ActiveObjectBlocker {
 public:
  explicit ActiveObjectBlocker(qor::iface::tesk::IActiveObject& activeObject);
  ~ActiveObjectBlocker();

  ActiveObjectBlocker(const ActiveObjectBlocker&) = delete;
  ActiveObjectBlocker& operator=(const ActiveObjectBlocker&) = delete;

  // Lets the blocking task end; a second call does nothing.
  void release();

 private:
  std::promise<void> mRelease;
  bool mReleased = false;
};

// Runs `work` in a task of `activeObject` and waits until it has run.
void runOn(qor::iface::tesk::IActiveObject& activeObject, const std::function<void()>& work);

// Waits until every active object is idle; fails the test on a timeout.
void drainActiveObjects();

// Waits until the simulated engine has handed over everything published or
// sent and every active object is idle, twice over: a message's handling may
// send a request whose reply takes the same two hops again. Fails the test
// on a timeout.
void settleEngineAndActiveObjects();

// Waits up to `timeout` until no active object's thread and no delivery
// thread of the engine is alive; true when none is.
bool waitForNoModuleThread(std::chrono::milliseconds timeout = kLongWait);

// How many of those threads are alive, for a failure message.
std::string moduleThreadsAlive();

}  // namespace zelk::testing

#endif  // ZELK_TESTS_SUPPORT_THREADS_H_
