/// \file
/// The active-object library (tesk): single-threaded executors, and the
/// devices with which a component confines its data to one of them.
#ifndef QOR_INTERFACES_ACTIVE_OBJECT_H_
#define QOR_INTERFACES_ACTIVE_OBJECT_H_

#include <functional>
#include <memory>
#include <string>

#include "export.h"
#include "trace.h"

#if defined(QOR_BUILDING_TESK)
#define QOR_TESK_API QOR_DLL_EXPORT
#else
#define QOR_TESK_API QOR_DLL_IMPORT
#endif

/// The active-object library's interface.
namespace qor::iface::tesk {

/// A single-threaded executor: one thread of its own that runs posted tasks
/// one at a time, in the order in which they were posted.
///
/// post() may be called on any thread. It never runs the task synchronously,
/// not even when called on the active object's own thread. A task that never
/// runs (still queued when the last reference goes) is destroyed without being
/// run. An exception that leaves a task is reported by the library, and the
/// next task runs as usual.
///
/// \code
///   auto active = IObjectFactory::GetObjectFactory()->createActiveObject("NAME");
///   active->post([] { /* runs on NAME's thread */ });
/// \endcode
class IActiveObject {
 public:
  class scoped_lock;

  virtual ~IActiveObject() = default;

  /// Queues a copy of `task` and returns without waiting for it.
  virtual void post(const std::function<void()>& task) = 0;

  /// True exactly when called on this active object's thread.
  virtual bool isCurrentThread() = 0;

  /// Queues `task`, taking it over, and returns without waiting for it.
  virtual void post(std::function<void()>&& task) = 0;

 protected:
  ///@{
  /// Keep tasks from running, and let them run again; used by scoped_lock on a
  /// thread other than the active object's. Calls nest on no thread.
  virtual void holdTasks() = 0;
  virtual void releaseTasks() = 0;
  ///@}
};

/// While a scoped_lock exists, no task of its active object runs: its
/// constructor waits for the running task, if any, to finish. Made on the
/// active object's own thread (inside a task) it has no effect, since no other
/// task can run then anyway.
class QOR_TESK_API IActiveObject::scoped_lock {
 public:
  /// Keeps the tasks of `activeObject` from running until destroyed.
  explicit scoped_lock(std::shared_ptr<IActiveObject> activeObject);
  ~scoped_lock();

  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  std::shared_ptr<IActiveObject> mActiveObject;
  bool mHolding;
};

/// Makes active objects.
class QOR_TESK_API IObjectFactory {
 public:
  virtual ~IObjectFactory() = default;

  /// The process's factory.
  static std::shared_ptr<IObjectFactory> GetObjectFactory();

  /// A new active object with a thread of its own, named `name` as far as the
  /// operating system allows. The thread ends when the last reference goes.
  virtual std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) = 0;
};

#if defined(QOR_COMPONENT_TAG)

/// Holds a class's confined data record T and checks every access to it.
///
/// get() reports (a fatal report, and then carries on) when the holder has no
/// active object or when it is called off the active object's thread; it
/// returns the data in either case. The data may be used only on the active
/// object's thread. T names itself for the reports with a member
/// `static constexpr const char kTypeName[]`, its fully qualified name.
/// Available to components, which define their trace tag (trace.h).
///
/// \code
///   struct InnerData {
///     static constexpr const char kTypeName[] = "ns::Owner::InnerData";
///     std::list<Client> mClients;
///   };
///   tesk::Inner<InnerData> mInner{activeObject};
///   mInner.get()->mClients.clear();
/// \endcode
template <typename T>
class Inner {
 public:
  /// Default-constructed data, confined to `activeObject`.
  explicit Inner(std::shared_ptr<IActiveObject> activeObject)
      : mActiveObject(std::move(activeObject)) {}

  Inner(const Inner&) = delete;
  Inner& operator=(const Inner&) = delete;

  /// The data, after the two checks.
  T* get() {
    if (!mActiveObject) {
      report("The inner data is not associated with an active object.");
    } else if (!mActiveObject->isCurrentThread()) {
      report("Illegal access: active object thread required");
    }
    return &mData;
  }

 private:
  static void report(const char* message) {
    static const std::string function =
        std::string("qor::iface::tesk::Inner<struct ") + T::kTypeName + ">::get";
    QOR_FATAL(function.c_str(), "%s", message);
  }

  std::shared_ptr<IActiveObject> mActiveObject;
  T mData;
};

#endif  // QOR_COMPONENT_TAG

}  // namespace qor::iface::tesk

#if defined(QOR_COMPONENT_TAG)

/// The entry guard of an operation that must run in a task of `activeObject`:
/// reports a call made on any other thread, from `function`, and lets the
/// operation go on.
#define QOR_REQUIRE_ACTIVE_OBJECT_THREAD(activeObject, function)       \
  do {                                                                 \
    if (!(activeObject)->isCurrentThread()) {                          \
      QOR_FATAL(function, "This call must be scheduled in tesk thread!"); \
    }                                                                  \
  } while (false)

#endif  // QOR_COMPONENT_TAG

#endif  // QOR_INTERFACES_ACTIVE_OBJECT_H_
