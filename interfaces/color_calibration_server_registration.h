/// \file
/// The color calibration server registration library (morvcolorcalibration):
/// how a module makes its color calibration server known to the measurement
/// interface, where clients find it (IMorv::GetColorCalibrationServer).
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

/// The server registration library's interface.
namespace qor::iface::morvcolorcalibration {

/// A registrable color calibration server. At most one is registered at a
/// time; registration state is safe to use from any thread.
class QOR_MORVCOLORCALIBRATION_API IServer {
 public:
  /// What IMorv::GetColorCalibrationServer hands clients while this server
  /// is registered.
  virtual std::shared_ptr<morv::IColorCalibrationServer> GetColorCalibrationServer() = 0;
  virtual ~IServer() = default;

 protected:
  /// Registers `server`, replacing any server registered before. The library
  /// keeps the reference until UnregisterServer or the next registration. An
  /// empty `server` withdraws the registration.
  static void RegisterServer(std::shared_ptr<IServer> server);

  /// Withdraws the registration, if any, and releases the library's reference.
  static void UnregisterServer();
};

}  // namespace qor::iface::morvcolorcalibration

#endif  // QOR_INTERFACES_COLOR_CALIBRATION_SERVER_REGISTRATION_H_
