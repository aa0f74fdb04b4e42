/*
 * Turns each subscribe or unsubscribe call into a task for the active object, so the registry
 * changes there and not on the caller's thread.
 */
#include "ils_measurement_server.h"

#include <functional>
#include <utility>

namespace qor::brulo::zelk::colorcalibration {

IlsMeasurementServer::IlsMeasurementServer(std::shared_ptr<tesk::IActiveObject> activeObject,
                                           std::shared_ptr<IState> state)
    : mActiveObject(std::move(activeObject)), mState(std::move(state)) {}

void IlsMeasurementServer::Subscribe(std::shared_ptr<morv::IILSMeasurementClient> client) {
  postToRegistry(&IState::addClient, std::move(client));
}

void IlsMeasurementServer::Unsubscribe(std::shared_ptr<morv::IILSMeasurementClient> client) {
  postToRegistry(&IState::removeClient, std::move(client));
}

void IlsMeasurementServer::postToRegistry(RegistryOperation operation,
                                          std::shared_ptr<morv::IILSMeasurementClient> client) {
  // The lambda is not mutable, so its client stays const and each run passes the registry a copy.
  // shared_from_this needs a shared_ptr owner and otherwise throws std::bad_weak_ptr.
  const std::function<void()> task = [operation, client = std::move(client),
                                      self = shared_from_this()] {
    (self->mState.get()->*operation)(client);
  };
  mActiveObject->post(task);
}

}  // namespace qor::brulo::zelk::colorcalibration
