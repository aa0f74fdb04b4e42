// The reference active-object library: one thread and one queue per active
// object, and nothing that the interface does not declare.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#if defined(__linux__)
#include <pthread.h>
#endif

#include "reference_active_object.h"
#include "trace.h"

namespace qor::reference::tesk {
namespace {

using qor::iface::tesk::IActiveObject;

std::atomic<std::uint64_t> gPostedTasks{0};

// What an active object's thread works on. The thread holds it by shared
// reference, so that it can leave its loop after the active object is gone,
// also when the last reference went inside one of its own tasks.
struct Queue {
  std::mutex mutex;
  // Wakes the thread: a task queued, the holders gone, the stop.
  std::condition_variable wake;
  // Wakes the waiters for the running task to end.
  std::condition_variable taskDone;
  std::deque<std::function<void()>> tasks;
  bool running = false;
  int holders = 0;
  bool stopping = false;
  std::string name;
};

// Every queue of a live active object, for waitUntilIdle; never destroyed.
struct Registry {
  std::mutex mutex;
  std::set<std::shared_ptr<Queue>> queues;
};

Registry& registry() {
  static Registry* const instance = new Registry;
  return *instance;
}

void reportEscapedException(const std::string& name, const char* what) {
  yunt_sds_log(
      __FILE__, __LINE__, "qor::reference::tesk::serve", "TESK",
      yunt_sds_fatal(1, 11001, "A task of %s ended with an exception: %s", name.c_str(), what));
}

void runTask(const Queue& queue, std::function<void()>& task) {
  try {
    task();
  } catch (const std::exception& exception) {
    reportEscapedException(queue.name, exception.what());
  } catch (...) {
    reportEscapedException(queue.name, "not a std::exception");
  }
}

// The thread's loop: one task at a time, none while a scoped_lock holds the
// queue; the task is destroyed before the next one starts.
void serve(const std::shared_ptr<Queue>& queue) {
  std::unique_lock<std::mutex> lock(queue->mutex);
  for (;;) {
    queue->wake.wait(
        lock, [&] { return queue->stopping || (!queue->tasks.empty() && queue->holders == 0); });
    if (queue->stopping) {
      return;
    }
    std::function<void()> task = std::move(queue->tasks.front());
    queue->tasks.pop_front();
    queue->running = true;
    lock.unlock();
    runTask(*queue, task);
    task = nullptr;
    lock.lock();
    queue->running = false;
    queue->taskDone.notify_all();
  }
}

void nameThread([[maybe_unused]] std::thread& thread, [[maybe_unused]] const std::string& name) {
#if defined(__linux__)
  pthread_setname_np(thread.native_handle(), name.substr(0, 15).c_str());
#endif
}

// A single-threaded executor. Created by the factory, shared by whoever the
// creator hands it to; post and isCurrentThread are safe on any thread.
// Destroying it (the last reference gone) waits for the running task, drops
// the queued ones unrun and ends the thread: joined, except on its own
// thread and on Windows, where a library's unload may hold the loader's lock
// that a thread needs to end; there it ends on its own, in code of this
// library, which its host keeps loaded.
class ActiveObject final : public IActiveObject {
 public:
  explicit ActiveObject(const std::string& name) : mQueue(std::make_shared<Queue>()) {
    mQueue->name = name;
    mThread = std::thread([queue = mQueue] { serve(queue); });
    mThreadId = mThread.get_id();
    nameThread(mThread, name);
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().queues.insert(mQueue);
  }

  ~ActiveObject() override {
    {
      std::lock_guard<std::mutex> lock(registry().mutex);
      registry().queues.erase(mQueue);
    }
    std::deque<std::function<void()>> unrun;
    {
      std::unique_lock<std::mutex> lock(mQueue->mutex);
      mQueue->stopping = true;
      mQueue->wake.notify_all();
      if (!isCurrentThread()) {
        mQueue->taskDone.wait(lock, [&] { return !mQueue->running; });
      }
      unrun.swap(mQueue->tasks);
    }
    unrun.clear();
#if defined(_WIN32)
    mThread.detach();
#else
    if (isCurrentThread()) {
      mThread.detach();
    } else {
      mThread.join();
    }
#endif
  }

  ActiveObject(const ActiveObject&) = delete;
  ActiveObject& operator=(const ActiveObject&) = delete;

  void post(const std::function<void()>& task) override {
    ++gPostedTasks;
    std::lock_guard<std::mutex> lock(mQueue->mutex);
    if (mQueue->stopping) {
      return;
    }
    mQueue->tasks.push_back(task);
    mQueue->wake.notify_all();
  }

  bool isCurrentThread() override {
    return std::this_thread::get_id() == mThreadId;
  }

  // The slots after the interface's own: a caller built against a
  // declaration of IActiveObject with more virtual functions than the
  // interface has lands here instead of in some other function. Declared in
  // this order, they fill the vtable slots 4 to 7 (after the two destructor
  // entries, post and isCurrentThread).
  virtual void notInInterface4() {
    reportCallOutsideInterface(4);
  }
  virtual void notInInterface5() {
    reportCallOutsideInterface(5);
  }
  virtual void notInInterface6() {
    reportCallOutsideInterface(6);
  }
  virtual void notInInterface7() {
    reportCallOutsideInterface(7);
  }

  // scoped_lock's: keeps tasks from starting and waits for the running one.
  void hold() {
    std::unique_lock<std::mutex> lock(mQueue->mutex);
    ++mQueue->holders;
    mQueue->taskDone.wait(lock, [&] { return !mQueue->running; });
  }

  void release() {
    std::lock_guard<std::mutex> lock(mQueue->mutex);
    --mQueue->holders;
    mQueue->wake.notify_all();
  }

 private:
  [[noreturn]] static void reportCallOutsideInterface(int slot) {
    std::fprintf(stderr,
                 "qor_tesk: IActiveObject was called through vtable slot %d, which its "
                 "interface does not have: the caller was built against another declaration "
                 "of IActiveObject\n",
                 slot);
    std::fflush(stderr);
    std::abort();
  }

  const std::shared_ptr<Queue> mQueue;
  std::thread mThread;
  std::thread::id mThreadId;
};

class ObjectFactory final : public qor::iface::tesk::IObjectFactory {
 public:
  std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) override {
    return std::make_shared<ActiveObject>(name);
  }
};

bool idle(Queue& queue, std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(queue.mutex);
  return queue.taskDone.wait_until(
      lock, until, [&] { return queue.stopping || (!queue.running && queue.tasks.empty()); });
}

}  // namespace

bool waitUntilIdle(std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  std::set<std::shared_ptr<Queue>> queues;
  {
    std::lock_guard<std::mutex> lock(registry().mutex);
    queues = registry().queues;
  }
  for (const std::shared_ptr<Queue>& queue : queues) {
    if (!idle(*queue, until)) {
      return false;
    }
  }
  return true;
}

std::uint64_t postedTaskCount() {
  return gPostedTasks.load();
}

std::size_t liveActiveObjectCount() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  return registry().queues.size();
}

}  // namespace qor::reference::tesk

namespace qor::iface::tesk {

using qor::reference::tesk::ActiveObject;

IActiveObject::scoped_lock::scoped_lock(std::shared_ptr<IActiveObject> activeObject)
    : mActiveObject(std::move(activeObject)), mHolding(false) {
  auto* own = dynamic_cast<ActiveObject*>(mActiveObject.get());
  if (own != nullptr && !own->isCurrentThread()) {
    own->hold();
    mHolding = true;
  }
}

IActiveObject::scoped_lock::~scoped_lock() {
  if (mHolding) {
    static_cast<ActiveObject*>(mActiveObject.get())->release();
  }
}

std::shared_ptr<IObjectFactory> IObjectFactory::GetObjectFactory() {
  return std::make_shared<qor::reference::tesk::ObjectFactory>();
}

}  // namespace qor::iface::tesk
