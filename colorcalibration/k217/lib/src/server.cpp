/*
 * Registers and withdraws itself as a server, and hands out its own interface and the ILS one.
 */
#include "server.h"

#include <utility>

namespace qor::brulo::zelk::colorcalibration {

// Declaration order matters: mActiveObject is read to build mIlsMeasurementServer, and mState must
// follow because it empties state.
Server::Server(std::shared_ptr<tesk::IActiveObject> activeObject, std::shared_ptr<IState> state)
    : mActiveObject(std::move(activeObject)),
      mIlsMeasurementServer(std::make_shared<IlsMeasurementServer>(mActiveObject, state)),
      mState(std::move(state)) {}

void Server::vorel_infraRegister() {
  const std::shared_ptr<morvcolorcalibration::IServer> registered = shared_from_this();
  RegisterServer(registered);
}

void Server::vorel_terminate() {
  UnregisterServer();
}

std::shared_ptr<morv::IColorCalibrationServer> Server::GetColorCalibrationServer() {
  return shared_from_this();
}

std::shared_ptr<morv::IILSMeasurementServer> Server::GetILSMeasurementServer() {
  // The lock covers copying the pointer; the caller's reference then outlives it.
  const tesk::IActiveObject::scoped_lock lock(mActiveObject);
  std::shared_ptr<morv::IILSMeasurementServer> ilsMeasurementServer = mIlsMeasurementServer;
  return ilsMeasurementServer;
}

}  // namespace qor::brulo::zelk::colorcalibration
