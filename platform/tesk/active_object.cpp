// The active-object library: one thread and one task queue per active object.
#include "active_object.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <iterator>
#include <list>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#elif defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "active_object_runtime.h"
#include "spin_wait.h"

namespace qor::platform::tesk {
namespace {

using Task = std::function<void()>;
using qor::iface::tesk::IActiveObject;
using qor::iface::tesk::IObjectFactory;

#if defined(_WIN32)
// Gives the calling thread `name` as its description, which debuggers show.
// Windows has descriptions since Windows 10 (1607); older ones leave the
// thread unnamed.
void nameThisWindowsThread(const std::string& name) {
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  const FARPROC found = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
  if (found == nullptr) {
    return;
  }
  const int length = MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(std::max(length, 1)), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, name.c_str(), -1, wide.data(), length);
  const auto setDescription = reinterpret_cast<SetDescription>(reinterpret_cast<void (*)()>(found));
  setDescription(GetCurrentThread(), wide.c_str());
}
#endif

// True while the process ends on Windows: the system has ended every other
// thread before it destroys the libraries' static objects, so nothing may
// wait for one then. Elsewhere threads run on until the process is gone.
bool processIsEnding() {
#if defined(_WIN32)
  using ShutdownInProgress = BOOLEAN(WINAPI*)();
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  const FARPROC found = ntdll ? GetProcAddress(ntdll, "RtlDllShutdownInProgress") : nullptr;
  return found != nullptr &&
         reinterpret_cast<ShutdownInProgress>(reinterpret_cast<void (*)()>(found))() != 0;
#else
  return false;
#endif
}

class Core;

// The active object whose task runs on this thread, if any.
thread_local const Core* tCurrentCore = nullptr;

// Keeps an active object's tasks from running, for scoped_lock and for the
// handle's destruction. The thread holds the gate while it runs a batch of
// tasks, and between two tasks lets in whoever waits for it, so that a
// holder waits for the running task only and no later task starts while it
// holds the gate. Holders may be on any thread but the active object's own.
class ExecutionGate {
 public:
  // A holder's side: waits for the running task, if any, and keeps tasks
  // out until release().
  void hold() {
    mHoldersWaiting.fetch_add(1);
    mMutex.lock();
    mHoldersWaiting.fetch_sub(1);
  }
  void release() { mMutex.unlock(); }

  // The thread's side: around a batch of tasks, and between two of them.
  void enter() { mMutex.lock(); }
  void leave() { mMutex.unlock(); }
  void letHoldersIn() {
    if (mHoldersWaiting.load() == 0) {
      return;
    }
    mMutex.unlock();
    // The holders are blocked on the mutex just released and take it at once.
    while (mHoldersWaiting.load() != 0) {
      std::this_thread::yield();
    }
    mMutex.lock();
  }

 private:
  std::mutex mMutex;
  std::atomic<int> mHoldersWaiting{0};
};

// A cache line's size. What posting threads write on every post and what
// the thread uses while it runs tasks sit on lines of their own, so that
// neither side's work takes the other's line away.
constexpr std::size_t kCacheLine = 64;

// The state that an active object's handle and its thread share. The thread
// holds it by shared reference, so it outlives the handle when the thread
// has to end on its own.
//
// Lock order: mGate before mMutex. mQueue, mStopping, mSleeping, mBusy and
// mIdleWaiters are guarded by mMutex. mBatch and mNext are swapped in by the
// thread under mMutex while it is not stopping, and read and written
// otherwise only inside mGate, which the thread holds while it runs a batch.
class Core {
 public:
  explicit Core(std::string name) : mName(std::move(name)) {}

  const std::string& name() const { return mName; }

  void post(Task&& task) {
    bool wake = false;
    {
      std::lock_guard<SpinningMutex> lock(mMutex);
      if (mStopping) {
        return;  // The caller destroys the task, outside the lock.
      }
      if (mQueue.empty()) {
        mHasWork.store(true, std::memory_order_relaxed);
      }
      mQueue.push_back(std::move(task));
      wake = mSleeping;
    }
    if (wake) {
      mWake.notify_one();
    }
  }

  ExecutionGate& gate() { return mGate; }

  // The thread's body: runs batches of tasks until told to stop.
  void run() {
    nameThisThread();
    while (takeBatch()) {
      runBatch();
    }
    mThreadEnded.store(true);
  }

  // Ends the thread's work: destroys the queued tasks, waits for the running
  // task (unless called from inside it) and destroys the tasks of its batch
  // that have not started. Returns after all of them are destroyed, so that
  // their code is still there while they are. When this is what stops the
  // object, `last` (if given) runs before the return, on the calling thread,
  // as the object's own: the thread is kept out, or is the caller.
  void stop(bool onOwnThread, Task* last = nullptr) {
    std::vector<Task> unstarted;
    bool wasStopping = false;
    {
      std::lock_guard<SpinningMutex> lock(mMutex);
      wasStopping = mStopping;
      mStopping = true;
      mHasWork.store(true, std::memory_order_relaxed);
      unstarted.swap(mQueue);
    }
    mWake.notify_one();
    mIdle.notify_all();
    unstarted.clear();
    if (!onOwnThread) {
      mGate.hold();
    }
    takeUnstartedBatch(unstarted);
    if (last != nullptr && !wasStopping) {
      runAsThisObject(*last);
    }
    if (!onOwnThread) {
      mGate.release();
    }
    unstarted.clear();
  }

  // Waits until no task is queued or running, or the thread stops.
  bool waitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<SpinningMutex> lock(mMutex);
    ++mIdleWaiters;
    const bool idle = mIdle.wait_until(lock, deadline, [this] { return isIdleLocked(); });
    --mIdleWaiters;
    return idle;
  }

  bool isIdle() {
    std::lock_guard<SpinningMutex> lock(mMutex);
    return isIdleLocked();
  }

  bool threadEnded() const { return mThreadEnded.load(); }

 private:
  // How long the thread looks for new work after its queue ran empty,
  // before it blocks: long enough that a task posted in reply to the one
  // just run finds it awake, short enough not to matter for the CPU time
  // of an object that has nothing to do.
  static constexpr auto kSpinForWork = std::chrono::microseconds(20);
  // The number of tasks whose storage a batch keeps for the next one.
  static constexpr std::size_t kKeptBatchCapacity = 4096;

  void nameThisThread() {
#if defined(__linux__)
    // Linux keeps at most 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
#elif defined(_WIN32)
    nameThisWindowsThread(mName);
#endif
  }

  bool isIdleLocked() const {
    return mStopping || (mQueue.empty() && !mBusy);
  }

  // Ends the batch just run and moves all queued tasks into mBatch at once,
  // first spinning and then blocking while there are none; false when the
  // thread is to stop.
  bool takeBatch() {
    std::unique_lock<SpinningMutex> lock(mMutex);
    finishBatch();
    if (mQueue.empty() && !mStopping) {
      lock.unlock();
      spinForWork();
      lock.lock();
      while (mQueue.empty() && !mStopping) {
        mSleeping = true;
        mWake.wait(lock);
        mSleeping = false;
      }
    }
    if (mStopping) {
      return false;
    }
    mBatch.swap(mQueue);
    mHasWork.store(false, std::memory_order_relaxed);
    mNext = 0;
    mBusy = true;
    return true;
  }

  // Caller holds mMutex.
  void finishBatch() {
    mBusy = false;
    if (mIdleWaiters != 0 && mQueue.empty()) {
      mIdle.notify_all();
    }
  }

  void spinForWork() {
    const auto deadline = std::chrono::steady_clock::now() + kSpinForWork;
    for (unsigned spin = 1; !mHasWork.load(std::memory_order_relaxed); ++spin) {
      pauseWhileSpinning();
      // The clock is read only now and then, so that new work is seen at once.
      if (spin % 16 == 0 && std::chrono::steady_clock::now() >= deadline) {
        return;
      }
    }
  }

  void runBatch() {
    std::vector<Task> oversized;
    mGate.enter();
    for (;;) {
      mGate.letHoldersIn();
      if (mNext >= mBatch.size()) {
        break;
      }
      Task task = std::move(mBatch[mNext++]);
      runTask(task);
    }
    endBatch(oversized);
    mGate.leave();
  }  // A burst's storage is freed here, outside the gate and the lock.

  // Empties mBatch, whose tasks have all been run or taken, and hands over
  // its storage when a burst of tasks has made it larger than ordinary
  // traffic needs, so that memory goes back once the burst is over. Caller
  // holds mGate.
  void endBatch(std::vector<Task>& oversized) {
    mBatch.clear();
    mNext = 0;
    if (mBatch.capacity() > kKeptBatchCapacity) {
      oversized.swap(mBatch);
    }
  }

  void runTask(Task& task) {
    try {
      task();
    } catch (const std::exception& exception) {
      QOR_FATAL("qor::platform::tesk::ActiveObject::run", "Exception left a task of %s: %s",
                mName.c_str(), exception.what());
    } catch (...) {
      QOR_FATAL("qor::platform::tesk::ActiveObject::run",
                "Exception of unknown type left a task of %s", mName.c_str());
    }
  }

  // Runs `task` on the calling thread, which counts as this object's own
  // meanwhile (isCurrentThread, the confined data's checks).
  void runAsThisObject(Task& task) {
    const Core* const previous = tCurrentCore;
    tCurrentCore = this;
    runTask(task);
    tCurrentCore = previous;
  }

  // Caller holds mGate, or runs inside the running task.
  void takeUnstartedBatch(std::vector<Task>& unstarted) {
    for (std::size_t i = mNext; i < mBatch.size(); ++i) {
      unstarted.push_back(std::move(mBatch[i]));
    }
    mNext = mBatch.size();
  }

  // Written by posting threads.
  alignas(kCacheLine) SpinningMutex mMutex;
  std::vector<Task> mQueue;
  bool mStopping = false;
  bool mSleeping = false;
  bool mBusy = false;
  int mIdleWaiters = 0;
  // Set when the queue gets its first task, or the thread is to stop; a hint
  // that the thread reads without the lock while it spins for work.
  std::atomic<bool> mHasWork{false};
  std::condition_variable_any mWake;
  std::condition_variable_any mIdle;
  // The thread's own while it runs tasks.
  alignas(kCacheLine) ExecutionGate mGate;
  std::vector<Task> mBatch;
  std::size_t mNext = 0;
  const std::string mName;
  std::atomic<bool> mThreadEnded{false};
};

// The process's list of active objects, for waitUntilIdle and counting.
class Registry {
 public:
  static Registry& instance() {
    static Registry* registry = new Registry();  // Outlives every thread.
    return *registry;
  }

  void add(const std::shared_ptr<Core>& core) {
    std::lock_guard<std::mutex> lock(mMutex);
    prune();
    mCores.push_back(core);
  }

  std::vector<std::shared_ptr<Core>> live() {
    std::lock_guard<std::mutex> lock(mMutex);
    prune();
    std::vector<std::shared_ptr<Core>> cores;
    for (const auto& weak : mCores) {
      if (auto core = weak.lock()) {
        cores.push_back(std::move(core));
      }
    }
    return cores;
  }

 private:
  void prune() {
    mCores.remove_if([](const std::weak_ptr<Core>& weak) { return weak.expired(); });
  }

  std::mutex mMutex;
  std::list<std::weak_ptr<Core>> mCores;
};

// An active object's handle: what its users hold.
class ActiveObject final : public IActiveObject {
 public:
  explicit ActiveObject(const std::string& name) : mCore(std::make_shared<Core>(name)) {
    Registry::instance().add(mCore);
    mThread = std::thread([core = mCore] {
      tCurrentCore = core.get();
      core->run();
    });
  }

  // The running task finishes, queued tasks are destroyed unrun, and the
  // thread ends. The thread is joined unless this runs on it, or the
  // operating system's loader may be holding its lock (Windows), in which
  // case the thread ends on its own right after.
  ~ActiveObject() override {
    const bool onOwnThread = isCurrentThread();
    mCore->stop(onOwnThread);
#if defined(_WIN32)
    mThread.detach();
#else
    if (onOwnThread) {
      mThread.detach();
    } else {
      mThread.join();
    }
#endif
  }

  void post(const Task& task) override {
    mCore->post(Task(task));
  }
  void post(Task&& task) override {
    mCore->post(std::move(task));
  }
  bool isCurrentThread() override {
    return tCurrentCore == mCore.get();
  }
  void shutdown(Task last) override {
    if (processIsEnding()) {
      return;
    }
    mCore->stop(isCurrentThread(), &last);
  }

 protected:
  void holdTasks() override {
    mCore->gate().hold();
  }
  void releaseTasks() override {
    mCore->gate().release();
  }

 private:
  const std::shared_ptr<Core> mCore;
  std::thread mThread;
};

class ObjectFactory final : public IObjectFactory {
 public:
  std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) override {
    return std::make_shared<ActiveObject>(name);
  }
};

}  // namespace

bool waitUntilIdle(std::chrono::milliseconds timeout) {
  if (tCurrentCore != nullptr) {
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A task of one active object may post to another: repeat until one pass
  // finds all of them idle.
  for (;;) {
    bool allWereIdle = true;
    for (const auto& core : Registry::instance().live()) {
      if (!core->isIdle()) {
        allWereIdle = false;
        if (!core->waitIdle(deadline)) {
          return false;
        }
      }
    }
    if (allWereIdle) {
      return true;
    }
  }
}

std::size_t liveActiveObjectCount() {
  std::size_t count = 0;
  for (const auto& core : Registry::instance().live()) {
    count += core->threadEnded() ? 0 : 1;
  }
  return count;
}

}  // namespace qor::platform::tesk

namespace qor::iface::tesk {

std::shared_ptr<IObjectFactory> IObjectFactory::GetObjectFactory() {
  static const auto factory = std::make_shared<platform::tesk::ObjectFactory>();
  return factory;
}

IActiveObject::scoped_lock::scoped_lock(std::shared_ptr<IActiveObject> activeObject)
    : mActiveObject(std::move(activeObject)), mHolding(!mActiveObject->isCurrentThread()) {
  if (mHolding) {
    mActiveObject->holdTasks();
  }
}

IActiveObject::scoped_lock::~scoped_lock() {
  if (mHolding) {
    mActiveObject->releaseTasks();
  }
}

}  // namespace qor::iface::tesk
