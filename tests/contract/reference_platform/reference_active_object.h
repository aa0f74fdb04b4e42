// What the reference active-object library offers its host beyond the
// interface: knowing when every active object has run out of work.
#ifndef QOR_REFERENCE_PLATFORM_REFERENCE_ACTIVE_OBJECT_H_
#define QOR_REFERENCE_PLATFORM_REFERENCE_ACTIVE_OBJECT_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "active_object.h"

namespace qor::reference::tesk {

// Waits until no active object has a task queued or running, at most
// `deadline`; false when that did not happen in time.
QOR_TESK_API bool waitUntilIdle(std::chrono::milliseconds deadline);

// How many tasks have been posted to any active object so far.
QOR_TESK_API std::uint64_t postedTaskCount();

// How many active objects exist (not yet destroyed).
QOR_TESK_API std::size_t liveActiveObjectCount();

}  // namespace qor::reference::tesk

#endif  // QOR_REFERENCE_PLATFORM_REFERENCE_ACTIVE_OBJECT_H_
