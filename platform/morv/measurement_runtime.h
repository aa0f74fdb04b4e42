/// \file
/// What the measurement interface library offers hosts and tests beyond the
/// interface: watching the error reports.
#ifndef QOR_PLATFORM_MORV_MEASUREMENT_RUNTIME_H_
#define QOR_PLATFORM_MORV_MEASUREMENT_RUNTIME_H_

#include <cstddef>
#include <functional>
#include <string>

#include "measurement.h"

/// What the measurement interface library offers hosts beyond its interface.
namespace qor::platform::morv {

/// Hears every error report: the server's name and the error, on the
/// reporting thread. Never called concurrently; it must not report errors or
/// install an observer itself.
using ErrorObserver =
    std::function<void(const std::string& serverName, const qor::iface::morv::Error& error)>;

/// Installs `observer` and returns the one it replaces; empty for none.
QOR_MORV_API ErrorObserver setErrorObserver(ErrorObserver observer);

/// How many errors have been reported since the library was loaded.
QOR_MORV_API std::size_t reportedErrorCount();

}  // namespace qor::platform::morv

#endif  // QOR_PLATFORM_MORV_MEASUREMENT_RUNTIME_H_
