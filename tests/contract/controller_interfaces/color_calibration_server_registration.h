// A frozen copy of the interface declarations that a printer controller's
// own platform libraries are built to (tests/contract/README.md). Only the
// reference platform beside it compiles against this copy; the module is
// built against interfaces/ and must run on a platform built to this one, so
// every class layout and every order of virtual functions here is fixed.
//
// The color calibration server registration library (morvcolorcalibration):
// how a module makes its color calibration server known to the measurement
// interface, where clients find it (IMorv::GetColorCalibrationServer).
#ifndef QOR_INTERFACES_COLOR_CALIBRATION_SERVER_REGISTRATION_H_
#define QOR_INTERFACES_COLOR_CALIBRATION_SERVER_REGISTRATION_H_

#include <memory>

#include "export.h"
#include "measurement.h"

#if defined(QOR_BUILDING_MORVCOLORCALIBRATION)
#define QOR_MORVCOLORCALIBRATION_API QOR_DLL_EXPORT
#else
#define QOR_MORVCOLORCALIBRATION_API QOR_DLL_IMPORT
#endif

namespace qor::iface::morvcolorcalibration {

// A registrable color calibration server. At most one is registered at a
// time; registration state is safe to use from any thread.
class QOR_MORVCOLORCALIBRATION_API IServer {
 public:
  virtual std::shared_ptr<morv::IColorCalibrationServer> GetColorCalibrationServer() = 0;
  virtual ~IServer() = default;

 protected:
  // Registers `server`, replacing any server registered before. The library
  // keeps the reference until UnregisterServer or the next registration. An
  // empty `server` withdraws the registration.
  static void RegisterServer(std::shared_ptr<IServer> server);

  // Withdraws the registration, if any, and releases the library's reference.
  static void UnregisterServer();
};

}  // namespace qor::iface::morvcolorcalibration

#endif  // QOR_INTERFACES_COLOR_CALIBRATION_SERVER_REGISTRATION_H_
