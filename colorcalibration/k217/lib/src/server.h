// The module's color calibration server: its face toward the measurement
// interface libraries.
#ifndef QOR_BRULO_ZELK_COLORCALIBRATION_SERVER_H_
#define QOR_BRULO_ZELK_COLORCALIBRATION_SERVER_H_

#include <memory>

#include "active_object.h"
#include "color_calibration_server_registration.h"
#include "ils_measurement_server.h"
#include "measurement.h"
#include "state.h"

namespace qor::brulo::zelk::colorcalibration {

namespace morvcolorcalibration = qor::iface::morvcolorcalibration;

// The one object that the module registers with the registration library;
// through it clients reach the module's one ILS measurement server, which it
// creates and never replaces. Its registration hooks run in the module's
// lifecycle tasks on the active object; the two getters run on the callers'
// threads. Owned by the Module and, while registered, by the registration
// library. Must be created as a shared object. It needs no lock: its
// references are set when it is made and never change.
class Server final : public morv::IColorCalibrationServer,
                     public morvcolorcalibration::IServer,
                     public std::enable_shared_from_this<Server> {
 public:
  // Creates the ILS measurement server with the same active object and
  // registry.
  Server(std::shared_ptr<tesk::IActiveObject> activeObject, std::shared_ptr<IState> state);

  // Registers this server's IServer face with the registration library.
  void vorel_infraRegister();

  // Withdraws the registration.
  void vorel_terminate();

  // This server, seen as a color calibration server. Takes no lock. Throws
  // std::bad_weak_ptr when no shared reference owns the server.
  std::shared_ptr<morv::IColorCalibrationServer> GetColorCalibrationServer() override;

  // The one ILS measurement server, copied while no task of the active
  // object runs. Safe on any thread, also inside a task of the active object.
  std::shared_ptr<morv::IILSMeasurementServer> GetILSMeasurementServer() override;

 private:
  const std::shared_ptr<tesk::IActiveObject> mActiveObject;
  const std::shared_ptr<IlsMeasurementServer> mIlsMeasurementServer;
  // The registry, held for as long as the server lives; only the ILS
  // measurement server works with it.
  const std::shared_ptr<IState> mState;
};

}  // namespace qor::brulo::zelk::colorcalibration

#endif  // QOR_BRULO_ZELK_COLORCALIBRATION_SERVER_H_
