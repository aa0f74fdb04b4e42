// A frozen copy of the interface declarations that a printer controller's
// own platform libraries are built to (tests/contract/README.md). Only the
// reference platform beside it compiles against this copy; the module is
// built against interfaces/ and must run on a platform built to this one, so
// every class layout and every order of virtual functions here is fixed.
//
// The active-object library (tesk): single-threaded executors. A
// controller's library offers exactly the virtual functions below; whatever
// else interfaces/ declares for IActiveObject (the protected operations
// behind scoped_lock, a second post) is one implementation's own, which a
// module must not call. The component-side confinement devices of
// interfaces/ (tesk::Inner, the entry guard) are compiled into the
// components and have no part in a platform library.
#ifndef QOR_INTERFACES_ACTIVE_OBJECT_H_
#define QOR_INTERFACES_ACTIVE_OBJECT_H_

#include <functional>
#include <memory>
#include <string>

#include "export.h"

#if defined(QOR_BUILDING_TESK)
#define QOR_TESK_API QOR_DLL_EXPORT
#else
#define QOR_TESK_API QOR_DLL_IMPORT
#endif

namespace qor::iface::tesk {

// A single-threaded executor: one thread of its own that runs posted tasks
// one at a time, in the order in which they were posted.
//
// post() may be called on any thread. It never runs the task synchronously,
// not even when called on the active object's own thread. A task that never
// runs (still queued when the last reference goes) is destroyed without being
// run. An exception that leaves a task is reported by the library, and the
// next task runs as usual.
//
//   auto active = IObjectFactory::GetObjectFactory()->createActiveObject("NAME");
//   active->post([] { /* runs on NAME's thread */ });
class IActiveObject {
 public:
  class scoped_lock;

  virtual ~IActiveObject() = default;

  // Queues a copy of `task` and returns without waiting for it.
  virtual void post(const std::function<void()>& task) = 0;

  // True exactly when called on this active object's thread.
  virtual bool isCurrentThread() = 0;
};

// While a scoped_lock exists, no task of its active object runs: its
// constructor waits for the running task, if any, to finish. Made on the
// active object's own thread (inside a task) it has no effect, since no other
// task can run then anyway. The library reaches its own active objects
// through the reference it is given.
class QOR_TESK_API IActiveObject::scoped_lock {
 public:
  explicit scoped_lock(std::shared_ptr<IActiveObject> activeObject);
  ~scoped_lock();

  scoped_lock(const scoped_lock&) = delete;
  scoped_lock& operator=(const scoped_lock&) = delete;

 private:
  std::shared_ptr<IActiveObject> mActiveObject;
  bool mHolding;
};

// Makes active objects.
class QOR_TESK_API IObjectFactory {
 public:
  virtual ~IObjectFactory() = default;

  // The process's factory.
  static std::shared_ptr<IObjectFactory> GetObjectFactory();

  // A new active object with a thread of its own, named `name` as far as the
  // operating system allows. The thread ends when the last reference goes.
  virtual std::shared_ptr<IActiveObject> createActiveObject(const std::string& name) = 0;
};

}  // namespace qor::iface::tesk

#endif  // QOR_INTERFACES_ACTIVE_OBJECT_H_
