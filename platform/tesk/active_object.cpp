// The active-object library: one thread and one task queue per active object.
#include "active_object.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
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
#include "mutex.h"
#include "no_destructor.h"
#include "spin_wait.h"
#include "task_queue.h"
#include "thread_annotations.h"
#include "unjoined_thread.h"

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

// The function that a fatal report about a task names: the active object's
// run loop, under the name its users know (the handle's class), whichever
// helper of the loop catches the exception. A literal, since the report's
// function name is part of the log format and must not depend on how a
// compiler spells the function.
constexpr char kRunLoopFunction[] = "qor::platform::tesk::ActiveObject::run";

// The active object whose task runs on this thread, if any.
thread_local const Core* tCurrentCore = nullptr;

// Keeps an active object's tasks from running, for scoped_lock and for the
// handle's destruction. The thread holds the gate while it is awake, and
// between two tasks lets in whoever waits for it, so that a
// holder waits for the running task only and no later task starts while it
// holds the gate. Holders may be on any thread but the active object's own.
// The Core owns it; the analysis treats it as a lock, so that what needs the
// thread to be awake (running tasks, sleeping) says so with REQUIRES.
class CAPABILITY("execution gate") ExecutionGate {
 public:
  // A holder's side: waits for the running task, if any, and keeps tasks
  // out until release().
  void hold() ACQUIRE() {
    mHoldersWaiting.fetch_add(1);
    mMutex.lock();
    mHoldersWaiting.fetch_sub(1);
  }
  void release() RELEASE() { mMutex.unlock(); }
  bool hasHolders() const { return mHoldersWaiting.load(std::memory_order_relaxed) != 0; }
  int waitingHolders() const { return mHoldersWaiting.load(); }

  // The thread's side: while it is awake, and between two tasks.
  void enter() ACQUIRE() { mMutex.lock(); }
  void leave() RELEASE() { mMutex.unlock(); }
  // A task runs with the gate held by its thread; code that only a task
  // reaches says so here, for the analysis.
  void assertHeldByTask() const ASSERT_CAPABILITY(this) {}
  // Lets the waiting holders in and takes the gate back after them.
  void letHoldersIn() REQUIRES(this) {
    if (!hasHolders()) {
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
  // Unannotated: its lock and unlock are the gate's own acquiring and
  // releasing, which the analysis checks in the gate's users.
  std::mutex mMutex;
  std::atomic<int> mHoldersWaiting{0};
};

// The state that an active object's handle and its thread share. The thread
// holds it by shared reference, so it outlives the handle when the thread
// has to end on its own.
//
// The thread holds mGate whenever it is awake and lets holders in between
// two tasks. The consumer's side of mQueue is the thread's, except that the
// handle's destruction drains it while the thread is inside a task (mInTask)
// or kept out by mGate. The handle and the thread own it together; any
// thread posts, stops and waits for it to be idle. mWakeMutex guards the
// wake-up request, mDrainMutex the drains and whether the queue is closed;
// the flags and counts are atomic, and mSpinFirst is the thread's own.
class Core {
 public:
  explicit Core(std::string name) : mName(std::move(name)) {}

  const std::string& name() const { return mName; }

  // Once stopped, nothing consumes the queue: a task posted then is
  // destroyed unrun, by the caller or, when the stop came while it was
  // being queued, by stop()'s drain or this post's own. The stop and the
  // claim of the task's slot are sequentially consistent: a post that
  // misses the stop has claimed its slot before stop()'s drain looks.
  void post(Task&& task) {
    if (mStopping.load()) {
      return;
    }
    if (mQueue.push(std::move(task))) {
      wake();
    }
    if (mStopping.load()) {
      drainLatePosts();
    }
  }

  ExecutionGate& gate() { return mGate; }

  // The thread's body: runs tasks as they come until told to stop.
  void run() EXCLUDES(mGate) {
    nameThisThread();
    mGate.enter();
    while (!mStopping.load()) {
      runReadyTasks();
      if (!mStopping.load()) {
        waitForWork();
      }
    }
    mGate.leave();
    mThreadEnded.store(true);
  }

  // Ends the thread's work: destroys the queued tasks unrun and waits for
  // the running task (unless called from inside it). Returns after all of
  // them are destroyed, so that their code is still there while they are.
  // When this is what stops the object, `last` (if given) runs before the
  // return, on the calling thread, as the object's own: the thread is kept
  // out, or is the caller.
  void stop(bool onOwnThread, Task* last = nullptr) {
    const bool wasStopping = mStopping.exchange(true);
    if (onOwnThread || mInTask.load()) {
      // The thread is inside a task; seeing the stop when the task ends, it
      // leaves the queue alone from then on.
      closeQueue();
    } else {
      mGate.hold();
      closeQueue();
      mGate.release();
    }
    wake();
    // Not notifyIdleWaiters(): the consumer's side is no longer this
    // caller's, since late posts may be draining the queue.
    wakeIdleWaiters();
    const bool runsLast = last != nullptr && !wasStopping;
    if (onOwnThread) {
      // Called from inside a task, which holds the gate.
      mGate.assertHeldByTask();
      if (runsLast) {
        runAsThisObject(*last);
      }
      return;
    }
    // Waits for a task that may still be running.
    mGate.hold();
    if (runsLast) {
      runAsThisObject(*last);
    }
    mGate.release();
  }

  // Waits until no task is queued or running, or the thread stops.
  bool waitIdle(std::chrono::steady_clock::time_point deadline) EXCLUDES(mIdleMutex) {
    support::MutexLock lock(mIdleMutex);
    mIdleWaiters.fetch_add(1);
    const bool idle = lock.waitUntil(mIdle, deadline, [this] { return isIdle(); });
    mIdleWaiters.fetch_sub(1);
    return idle;
  }

  bool isIdle() const { return mStopping.load() || mQueue.finished(); }

  bool threadEnded() const { return mThreadEnded.load(); }

 private:
  using Clock = std::chrono::steady_clock;

  // How long the thread looks for new work after its queue ran empty,
  // before it blocks, when the last pause between tasks was shorter than
  // this: long enough that a task posted in reply to the one just run finds
  // it awake, and not spent at all while tasks come further apart.
  static constexpr auto kSpinForWork = std::chrono::microseconds(20);
  // Pauses between two readings of the clock while spinning.
  static constexpr unsigned kPausesPerClockReading = 16;

  void nameThisThread() {
#if defined(__linux__)
    // Linux keeps at most 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), mName.substr(0, 15).c_str());
#elif defined(_WIN32)
    nameThisWindowsThread(mName);
#endif
  }

  // Runs queued tasks until the queue is empty, letting holders of the gate
  // in before each.
  void runReadyTasks() REQUIRES(mGate) {
    for (;;) {
      mGate.letHoldersIn();
      if (mStopping.load(std::memory_order_relaxed) || !mQueue.ready()) {
        return;
      }
      {
        Task task = mQueue.take();
        mInTask.store(true, std::memory_order_release);
        runTask(task);
      }
      // Sequentially consistent with stop(): either it sees the task still
      // running and drains the queue itself, or the thread sees the stop.
      mInTask.store(false);
      if (mStopping.load()) {
        return;
      }
      mQueue.finish();
    }
  }

  // Returns once there may be something to do: a task, a holder of the
  // gate, or the stop. Spins first when the last pause between tasks was
  // short; otherwise, or when spinning finds nothing, blocks.
  void waitForWork() REQUIRES(mGate) {
    notifyIdleWaiters();
    if (mSpinFirst) {
      mSpinFirst = spinForWork();
      if (!mSpinFirst) {
        sleepUntilWoken();
      }
      return;
    }
    const auto start = Clock::now();
    sleepUntilWoken();
    mSpinFirst = Clock::now() - start < kSpinForWork;
  }

  // True when something turned up within kSpinForWork.
  bool spinForWork() {
    Clock::time_point deadline{};
    for (unsigned spin = 1;; ++spin) {
      if (mQueue.ready() || mGate.hasHolders() || mStopping.load(std::memory_order_relaxed)) {
        return true;
      }
      pauseWhileSpinning();
      // The clock is read only now and then, so that new work is seen at once.
      if (spin % kPausesPerClockReading == 0) {
        const auto now = Clock::now();
        if (deadline == Clock::time_point{}) {
          deadline = now + kSpinForWork;
        } else if (now >= deadline) {
          return false;
        }
      }
    }
  }

  // Blocks, outside the gate, until a post or the stop wakes the thread.
  void sleepUntilWoken() REQUIRES(mGate) {
    mQueue.markConsumerAsleep();
    if (mQueue.claimedAfterMark()) {
      mQueue.markConsumerAwake();
      if (!mQueue.ready()) {
        // A post is building its task; it may have been preempted.
        std::this_thread::yield();
      }
      return;
    }
    mGate.leave();
    {
      support::MutexLock lock(mWakeMutex);
      lock.wait(mWake,
                [this]() REQUIRES(mWakeMutex) { return mWakeRequested || mStopping.load(); });
      mWakeRequested = false;
    }
    mQueue.markConsumerAwake();
    mGate.enter();
  }

  void wake() EXCLUDES(mWakeMutex) {
    {
      support::MutexLock lock(mWakeMutex);
      mWakeRequested = true;
    }
    mWake.notify_one();
  }

  // The thread's side, ordered after the last finish(): a waiter that
  // registered before sees the notification, one that registers after sees
  // the queue finished.
  void notifyIdleWaiters() EXCLUDES(mIdleMutex) {
    mQueue.finishBeforeLookingAround();
    wakeIdleWaiters();
  }

  // Sequentially consistent with the waiters' registering, as the stop or
  // the finish() before it is with their look at isIdle().
  void wakeIdleWaiters() EXCLUDES(mIdleMutex) {
    if (mIdleWaiters.load() != 0) {
      support::MutexLock lock(mIdleMutex);
      mIdle.notify_all();
    }
  }

  // Runs `task` on the calling thread, which counts as this object's own
  // meanwhile (isCurrentThread, the confined data's checks).
  void runAsThisObject(Task& task) REQUIRES(mGate) {
    const Core* const previous = tCurrentCore;
    tCurrentCore = this;
    runTask(task);
    tCurrentCore = previous;
  }

  // Destroys the queued tasks once the thread has left the queue for good
  // (or is kept out), and from then on lets late posts destroy theirs.
  void closeQueue() EXCLUDES(mDrainMutex) {
    support::MutexLock lock(mDrainMutex);
    mQueue.drain();
    mQueueClosed = true;
  }

  // For a post that saw the stop after queuing its task. Until stop() has
  // closed the queue the thread may still be taking tasks, and the closing,
  // still to come, destroys the task; after it, this post does.
  void drainLatePosts() EXCLUDES(mDrainMutex) {
    support::MutexLock lock(mDrainMutex);
    if (mQueueClosed) {
      mQueue.drain();
    }
  }

  void runTask(Task& task) REQUIRES(mGate) {
    try {
      task();
    } catch (const std::exception& exception) {
      QOR_FATAL(kRunLoopFunction, "Exception left a task of %s: %s", mName.c_str(),
                exception.what());
    } catch (...) {
      QOR_FATAL(kRunLoopFunction, "Exception of unknown type left a task of %s", mName.c_str());
    }
  }

  TaskQueue mQueue;
  // Read by every post and written once, so it sits on a line of its own:
  // sharing one with what the thread writes per task would take that line
  // from every poster on every task.
  alignas(kCacheLine) std::atomic<bool> mStopping{false};
  // What the thread uses on every wake-up sits on as few cache lines as
  // possible: after a long sleep each of them may have to be fetched again.
  alignas(kCacheLine) ExecutionGate mGate;
  std::atomic<bool> mInTask{false};
  // The thread's own: whether to spin before blocking next time.
  bool mSpinFirst = false;
  support::Mutex mWakeMutex;
  bool mWakeRequested GUARDED_BY(mWakeMutex) = false;
  std::atomic<int> mIdleWaiters{0};
  // Keeps stop() and late posts from draining the queue at once.
  support::Mutex mDrainMutex;
  bool mQueueClosed GUARDED_BY(mDrainMutex) = false;
  std::condition_variable mWake;
  // Orders idle waiters' checks with the thread's notifications.
  support::Mutex mIdleMutex;
  std::condition_variable mIdle;
  const std::string mName;
  std::atomic<bool> mThreadEnded{false};
};

// The process's list of active objects, for waitUntilIdle and counting.
// Any thread uses it, and mMutex guards the list; the process owns the one
// instance, never destroyed.
class Registry {
 public:
  static Registry& instance() {
    static NoDestructor<Registry> registry;  // Outlives every thread.
    return registry.get();
  }

  void add(const std::shared_ptr<Core>& core) EXCLUDES(mMutex) {
    support::MutexLock lock(mMutex);
    prune();
    mCores.push_back(core);
  }

  std::vector<std::shared_ptr<Core>> live() EXCLUDES(mMutex) {
    support::MutexLock lock(mMutex);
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
  void prune() REQUIRES(mMutex) {
    mCores.remove_if([](const std::weak_ptr<Core>& weak) { return weak.expired(); });
  }

  support::Mutex mMutex;
  std::list<std::weak_ptr<Core>> mCores GUARDED_BY(mMutex);
};

// An active object's handle: what its users hold. The factory makes it as a
// shared object; its users post from any thread, and whichever of them lets
// go of it last destroys it, on that thread. It needs no lock: mCore is set
// when it is made, and only the constructor and destructor touch mThread.
class ActiveObject final : public IActiveObject, public IShutdown {
 public:
  explicit ActiveObject(const std::string& name) : mCore(std::make_shared<Core>(name)) {
    Registry::instance().add(mCore);
    mThread = support::startThread([core = mCore] {
      tCurrentCore = core.get();
      core->run();
    });
  }

  // The running task finishes, queued tasks are destroyed unrun, and the
  // thread ends. The thread is joined unless this runs on it, or it was
  // never joinable (Windows, where the operating system's loader may be
  // holding its lock), in which case the thread ends on its own right after.
  ~ActiveObject() override {
    const bool onOwnThread = isCurrentThread();
    mCore->stop(onOwnThread);
    if (!mThread.joinable()) {
      return;
    }
    if (onOwnThread) {
      mThread.detach();
    } else {
      mThread.join();
    }
  }

  void post(const Task& task) override { mCore->post(Task(task)); }
  void post(Task&& task) override { mCore->post(std::move(task)); }
  bool isCurrentThread() override { return tCurrentCore == mCore.get(); }
  // Those waiting for the gate now (waitingHolderCount).
  int waitingHolders() { return mCore->gate().waitingHolders(); }

  void shutdown(Task last) override {
    if (processIsEnding()) {
      return;
    }
    mCore->stop(isCurrentThread(), &last);
  }

 protected:
  // The interface's own lock and unlock, which scoped_lock pairs; the
  // analysis cannot follow the gate through them.
  void holdTasks() NO_THREAD_SAFETY_ANALYSIS override { mCore->gate().hold(); }
  void releaseTasks() NO_THREAD_SAFETY_ANALYSIS override { mCore->gate().release(); }

 private:
  const std::shared_ptr<Core> mCore;
  std::thread mThread;
};

// Holds nothing: the one instance that GetObjectFactory makes is shared by
// every caller, on any thread.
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

std::size_t waitingHolderCount(IActiveObject& activeObject) {
  auto* const ours = dynamic_cast<ActiveObject*>(&activeObject);
  return ours == nullptr ? 0 : static_cast<std::size_t>(ours->waitingHolders());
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
