// Where the measurement interface library finds the registered color
// calibration server. The registration library (morvcolorcalibration) fills
// the one slot; IMorv::GetColorCalibrationServer reads it.
#ifndef QOR_PLATFORM_MORV_SERVER_DIRECTORY_H_
#define QOR_PLATFORM_MORV_SERVER_DIRECTORY_H_

#include <functional>
#include <memory>

#include "measurement.h"

namespace qor::platform::morv {

// Reaches the registered server's color calibration face. It owns whatever
// it needs to do so, so that a lookup in progress stays valid while the
// registration is withdrawn.
using ColorCalibrationServerLookup =
    std::function<std::shared_ptr<qor::iface::morv::IColorCalibrationServer>()>;

// Makes `lookup` the way clients find the color calibration server, and
// wakes the clients that wait for one; an empty lookup withdraws it. The
// lookup it replaces is released after the slot has changed, on this
// thread. Safe on any thread.
QOR_MORV_API void setColorCalibrationServerLookup(ColorCalibrationServerLookup lookup);

}  // namespace qor::platform::morv

#endif  // QOR_PLATFORM_MORV_SERVER_DIRECTORY_H_
