/// ile
/// What the active-object library offers beyond the interface: ending an
/// active object for good, waiting until all work has been done, counting
/// live active objects, and seeing who waits to keep an active object's
/// tasks out.
#ifndef QOR_PLATFORM_TESK_ACTIVE_OBJECT_RUNTIME_H_
#define QOR_PLATFORM_TESK_ACTIVE_OBJECT_RUNTIME_H_

#include <chrono>
#include <cstddef>
#include <functional>

#include "active_object.h"

/// What the active-object library offers beyond its interface.
namespace qor::platform::tesk {

/// Implemented by this library's active objects beside IActiveObject, for the
/// code that created one and whose own code is about to go away (a module
/// whose library is unloaded). Other implementations of the interface need
/// not offer it, so a component finds it at run time and does without it:
///
/// \code
///   if (auto* ending = dynamic_cast<tesk::IShutdown*>(activeObject.get())) {
///     ending->shutdown([this] { withdraw(); });
///   }
/// \endcode
///
/// Declared in this header alone, so that using it imports nothing from the
/// library.
class IShutdown {
 public:
  /// Ends the active object for good, whoever else still holds it: the
  /// running task finishes (unless this is called from inside it), the
  /// queued tasks are destroyed unrun, and `last` runs on the calling thread
  /// as the object's own (isCurrentThread answers true there meanwhile)
  /// while the object's thread is kept out; the thread then ends on its own.
  /// Tasks posted afterwards are destroyed unrun. Waits for the running task
  /// only, never for the thread, so it may be called where the thread cannot
  /// start or end (a library's unload on Windows). A second call only
  /// destroys `last`. While a Windows process ends (its other threads are
  /// gone already) it returns at once.
  virtual void shutdown(std::function<void()> last) = 0;

 protected:
  ~IShutdown() = default;
};

/// Waits until every live active object is idle at once: no task queued and
/// none running. Tasks posted meanwhile are waited for too. Returns false when
/// `timeout` ran out first, or when called on an active object's own thread
/// (which cannot wait for itself).
QOR_TESK_API bool waitUntilIdle(std::chrono::milliseconds timeout);

/// The number of active objects whose thread has not yet ended.
QOR_TESK_API std::size_t liveActiveObjectCount();

/// How many threads wait to keep `activeObject`'s tasks out: scoped_locks,
/// and a release or shutdown, that wait for the running task or for the
/// thread to let them in; 0 for an active object that this library did not
/// make. For tests that must know that such a wait has begun: once counted,
/// the waiter gets in before any further task runs.
QOR_TESK_API std::size_t waitingHolderCount(qor::iface::tesk::IActiveObject& activeObject);

}  // namespace qor::platform::tesk

#endif  // QOR_PLATFORM_TESK_ACTIVE_OBJECT_RUNTIME_H_
