// The three single-threaded executors that the hand-off benchmarks compare,
// behind one shape: construct, post(task), destroy. Each is handed the same
// task, a std::function that it copies, and runs its tasks on one thread of
// its own, one at a time, in posting order.
#ifndef ZELK_BENCH_EXECUTORS_H_
#define ZELK_BENCH_EXECUTORS_H_

// Boost 1.74's Asio needs <utility> first when compiled as C++20.
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "active_object.h"

namespace zelk::bench {

// Our active object, made by the process's factory. The benchmark thread
// owns it; its tasks run on the active object's thread.
class ActiveObjectExecutor {
 public:
  static constexpr const char kName[] = "active object";

  ActiveObjectExecutor()
      : mActiveObject(
            qor::iface::tesk::IObjectFactory::GetObjectFactory()->createActiveObject("BENCH")) {}

  void post(const std::function<void()>& task) { mActiveObject->post(task); }

  qor::iface::tesk::IActiveObject& activeObject() { return *mActiveObject; }

 private:
  std::shared_ptr<qor::iface::tesk::IActiveObject> mActiveObject;
};

// An io_context with one thread running it, told so through its concurrency
// hint, as a user of Asio would set up a single-threaded executor. The
// benchmark thread owns it and its thread.
class AsioExecutor {
 public:
  static constexpr const char kName[] = "asio io_context";

  AsioExecutor()
      : mContext(1),
        mWork(boost::asio::make_work_guard(mContext)),
        mThread([this] { mContext.run(); }) {}

  ~AsioExecutor() {
    mWork.reset();
    mThread.join();
  }

  AsioExecutor(const AsioExecutor&) = delete;
  AsioExecutor& operator=(const AsioExecutor&) = delete;

  void post(const std::function<void()>& task) { boost::asio::post(mContext, task); }

 private:
  boost::asio::io_context mContext;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> mWork;
  std::thread mThread;
};

// The executor one writes by hand: one mutex, one condition variable, a
// deque of functions, a notification on every post, one task taken per
// lock. The benchmark thread owns it and its thread.
class PlainQueueExecutor {
 public:
  static constexpr const char kName[] = "plain queue";

  PlainQueueExecutor() : mThread([this] { run(); }) {}

  ~PlainQueueExecutor() {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mStopping = true;
    }
    mWake.notify_one();
    mThread.join();
  }

  PlainQueueExecutor(const PlainQueueExecutor&) = delete;
  PlainQueueExecutor& operator=(const PlainQueueExecutor&) = delete;

  void post(const std::function<void()>& task) {
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mTasks.push_back(task);
    }
    mWake.notify_one();
  }

 private:
  void run() {
    for (;;) {
      std::function<void()> task;
      {
        std::unique_lock<std::mutex> lock(mMutex);
        mWake.wait(lock, [this] { return mStopping || !mTasks.empty(); });
        if (mStopping) {
          return;
        }
        task = std::move(mTasks.front());
        mTasks.pop_front();
      }
      task();
    }
  }

  std::mutex mMutex;
  std::condition_variable mWake;
  std::deque<std::function<void()>> mTasks;
  bool mStopping = false;
  std::thread mThread;
};

}  // namespace zelk::bench

#endif  // ZELK_BENCH_EXECUTORS_H_
