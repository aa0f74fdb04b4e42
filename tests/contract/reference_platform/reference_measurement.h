// What the reference measurement interface library offers beyond the
// interface: the host hears of every error report, and the registration
// library fills the slot that clients find the registered server in.
#ifndef QOR_REFERENCE_PLATFORM_REFERENCE_MEASUREMENT_H_
#define QOR_REFERENCE_PLATFORM_REFERENCE_MEASUREMENT_H_

#include <functional>
#include <memory>
#include <string>

#include "measurement.h"

namespace qor::reference::morv {

using ErrorObserver =
    std::function<void(const std::string& serverName, const qor::iface::morv::Error& error)>;

// Every later error report reaches `observer`, one at a time, on the
// reporting thread.
QOR_MORV_API void setErrorObserver(ErrorObserver observer);

// Yields the registered color calibration server.
using ServerLookup = std::function<std::shared_ptr<qor::iface::morv::IColorCalibrationServer>()>;

// The registration library's: `lookup` (empty: none is registered) is what
// IMorv's lookups call from now on. The previous one is released before
// this returns, outside the library's lock.
QOR_MORV_API void setServerLookup(ServerLookup lookup);

// Whether a server is registered.
QOR_MORV_API bool hasRegisteredServer();

}  // namespace qor::reference::morv

#endif  // QOR_REFERENCE_PLATFORM_REFERENCE_MEASUREMENT_H_
