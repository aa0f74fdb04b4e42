// The color calibration server registration library: keeps the registered
// server in the measurement interface's directory, where IMorv finds it.
#include "color_calibration_server_registration.h"

#include <utility>

#include "server_directory.h"

namespace qor::iface::morvcolorcalibration {

// The lookup owns the reference to the server: the directory releases it
// when the registration is replaced or withdrawn. Registering nothing leaves
// no server registered. The lookup runs on the thread of each client that
// asks for the server, not the registering one.
void IServer::RegisterServer(std::shared_ptr<IServer> server) {
  if (!server) {
    UnregisterServer();
    return;
  }
  platform::morv::setColorCalibrationServerLookup(
      [server = std::move(server)] { return server->GetColorCalibrationServer(); });
}

void IServer::UnregisterServer() {
  platform::morv::setColorCalibrationServerLookup({});
}

}  // namespace qor::iface::morvcolorcalibration
