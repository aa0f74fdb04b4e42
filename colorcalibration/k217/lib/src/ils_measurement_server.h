// Where clients subscribe to, and unsubscribe from, ILS measurement results.
#ifndef QOR_BRULO_ZELK_COLORCALIBRATION_ILS_MEASUREMENT_SERVER_H_
#define QOR_BRULO_ZELK_COLORCALIBRATION_ILS_MEASUREMENT_SERVER_H_

#include <memory>

#include "active_object.h"
#include "measurement.h"
#include "state.h"

namespace qor::brulo::zelk::colorcalibration {

// The module's one ILS measurement server. Clients call it on their own
// threads; it never touches the client registry itself but posts each
// request to the module's active object, where the registry carries it out
// and reports repeated or unknown clients. Each posted request holds a
// reference to this server, and with it to the registry, until it has run.
// Created by the Server, and owned by it and by every client that obtained
// it; it may outlive the Server. Must be created as a shared object. It
// needs no lock: its two references are set when it is made and never change.
class IlsMeasurementServer final : public morv::IILSMeasurementServer,
                                   public std::enable_shared_from_this<IlsMeasurementServer> {
 public:
  // Keeps the active object that requests are posted to and the registry
  // that carries them out.
  IlsMeasurementServer(std::shared_ptr<tesk::IActiveObject> activeObject,
                       std::shared_ptr<IState> state);

  // Posts the registry's addClient(client) and returns at once.
  void Subscribe(std::shared_ptr<morv::IILSMeasurementClient> client) override;

  // Posts the registry's removeClient(client) and returns at once.
  void Unsubscribe(std::shared_ptr<morv::IILSMeasurementClient> client) override;

 private:
  using RegistryOperation = void (IState::*)(std::shared_ptr<morv::IILSMeasurementClient>);

  void postToRegistry(RegistryOperation operation,
                      std::shared_ptr<morv::IILSMeasurementClient> client);

  const std::shared_ptr<tesk::IActiveObject> mActiveObject;
  const std::shared_ptr<IState> mState;
};

}  // namespace qor::brulo::zelk::colorcalibration

#endif  // QOR_BRULO_ZELK_COLORCALIBRATION_ILS_MEASUREMENT_SERVER_H_
