// The reference server registration library: at most one registered color
// calibration server, held here and found through the measurement library.
#include <utility>

#include "color_calibration_server_registration.h"
#include "reference_measurement.h"

namespace qor::iface::morvcolorcalibration {

void IServer::RegisterServer(std::shared_ptr<IServer> server) {
  if (!server) {
    UnregisterServer();
    return;
  }
  qor::reference::morv::setServerLookup(
      [server = std::move(server)] { return server->GetColorCalibrationServer(); });
}

void IServer::UnregisterServer() {
  qor::reference::morv::setServerLookup(nullptr);
}

}  // namespace qor::iface::morvcolorcalibration
