// What the active-object library offers hosts and tests beyond the interface:
// waiting until all work has been done, counting live active objects, and
// seeing who waits to keep an active object's tasks out.
#ifndef QOR_PLATFORM_TESK_ACTIVE_OBJECT_RUNTIME_H_
#define QOR_PLATFORM_TESK_ACTIVE_OBJECT_RUNTIME_H_

#include <chrono>
#include <cstddef>

#include "active_object.h"

namespace qor::platform::tesk {

// Waits until every live active object is idle at once: no task queued and
// none running. Tasks posted meanwhile are waited for too. Returns false when
// `timeout` ran out first, or when called on an active object's own thread
// (which cannot wait for itself).
QOR_TESK_API bool waitUntilIdle(std::chrono::milliseconds timeout);

// The number of active objects whose thread has not yet ended.
QOR_TESK_API std::size_t liveActiveObjectCount();

// How many threads wait to keep `activeObject`'s tasks out: scoped_locks,
// and a release or shutdown, that wait for the running task or for the
// thread to let them in; 0 for an active object that this library did not
// make. For tests that must know that such a wait has begun: once counted,
// the waiter gets in before any further task runs.
QOR_TESK_API std::size_t waitingHolderCount(qor::iface::tesk::IActiveObject& activeObject);

}  // namespace qor::platform::tesk

#endif  // QOR_PLATFORM_TESK_ACTIVE_OBJECT_RUNTIME_H_
