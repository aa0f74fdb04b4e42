#include "module.h"

#include "accessorclient.h"
#include "server.h"
#include "state.h"
#include "trace.h"

namespace qor::brulo::zelk::colorcalibration {

// What differs between the module's lifecycle tasks: the trace message, the
// task's function name in the trace line and its reports, the work it does
// (none for prepareModule) and the confirmation it ends with.
struct Module::PhaseTask {
  const char* name;
  const char* function;
  bool (Module::*work)(const PhaseTask&);
  void (Module::*confirm)();
};

Module::Module()
    : qor::iface::vorel::Module(kName),
      mActiveObject(tesk::IObjectFactory::GetObjectFactory()->createActiveObject(kName)),
      mInner(mActiveObject) {}

// Ends the active object and runs the withdrawal as its last task: once the
// destructor returns, no thread runs the library's code and no other
// library holds an object of it.
Module::~Module() {
  if (mActiveObject) {
    mActiveObject->shutdown([this] { withdrawFromOtherLibraries(); });
  }
}

void Module::initModule() {
  static constexpr PhaseTask kPhase{
      "initModule",
      "qor::brulo::zelk::colorcalibration::Module::initModule::<lambda_1>::operator ()",
      &Module::createObjects, &Module::confirmInitModule};
  postPhase(kPhase);
}

void Module::infraRegisterModule() {
  static constexpr PhaseTask kPhase{
      "infraRegisterModule",
      "qor::brulo::zelk::colorcalibration::Module::infraRegisterModule::<lambda_1>::operator ()",
      &Module::registerServer, &Module::confirmInfraRegisterModule};
  postPhase(kPhase);
}

void Module::connectModule() {
  static constexpr PhaseTask kPhase{
      "connectModule",
      "qor::brulo::zelk::colorcalibration::Module::connectModule::<lambda_1>::operator ()",
      &Module::connectAccessorClient, &Module::confirmConnectModule};
  postPhase(kPhase);
}

void Module::prepareModule() {
  static constexpr PhaseTask kPhase{
      "prepareModule",
      "qor::brulo::zelk::colorcalibration::Module::prepareModule::<lambda_1>::operator ()", nullptr,
      &Module::confirmPrepareModule};
  postPhase(kPhase);
}

void Module::stopModule() {
  static constexpr PhaseTask kPhase{
      "stopModule",
      "qor::brulo::zelk::colorcalibration::Module::stopModule::<lambda_1>::operator ()",
      &Module::dropClients, &Module::confirmStopModule};
  postPhase(kPhase);
}

void Module::disconnectModule() {
  static constexpr PhaseTask kPhase{
      "disconnectModule",
      "qor::brulo::zelk::colorcalibration::Module::disconnectModule::<lambda_1>::operator ()",
      &Module::disconnectAccessorClient, &Module::confirmDisconnectModule};
  postPhase(kPhase);
}

void Module::terminateModule() {
  static constexpr PhaseTask kPhase{
      "terminateModule",
      "qor::brulo::zelk::colorcalibration::Module::terminateModule::<lambda_1>::operator ()",
      &Module::withdrawServer, &Module::confirmTerminateModule};
  postPhase(kPhase);
}

// The task holds only the module's address: the module lives as long as the
// library, and its active object's queued tasks are destroyed before that.
void Module::postPhase(const PhaseTask& phase) {
  mActiveObject->post([this, &phase] { runPhase(phase); });
}

void Module::runPhase(const PhaseTask& phase) {
  QOR_TRACE(1, phase.function, "%s", phase.name);
  if (phase.work && !(this->*phase.work)(phase)) {
    return;
  }
  (this->*phase.confirm)();
}

// Creates only what is missing, so that no subscription is lost: replacing
// the registry or a registered server would leave the clients subscribed
// through them without results, and replacing a connected accessor client
// would open a second session.
bool Module::createObjects(const PhaseTask&) {
  InnerData* data = mInner.get();
  if (!data->mState) {
    data->mState = std::make_shared<State>(mActiveObject);
  }
  if (!data->mServer) {
    data->mServer = std::make_shared<Server>(mActiveObject, data->mState);
  }
  if (!data->mAccessorClient || data->mAccessorClient->isSpent()) {
    data->mAccessorClient =
        std::make_shared<ColorCalibrationAccessorClient>(mActiveObject, data->mState);
  }
  return true;
}

// Without the objects nothing is registered, so the phase is not confirmed.
bool Module::registerServer(const PhaseTask& phase) {
  InnerData* data = mInner.get();
  if (!data->mState || !data->mServer) {
    reportMissing(phase, "server");
    return false;
  }
  data->mState->vorel_infraRegister();
  data->mServer->vorel_infraRegister();
  data->mServerRegistered = true;
  return true;
}

bool Module::connectAccessorClient(const PhaseTask& phase) {
  InnerData* data = mInner.get();
  if (!data->mAccessorClient) {
    reportMissing(phase, "accessor client");
    return false;
  }
  return data->mAccessorClient->vorel_connect();
}

// Without a registry no client can be subscribed: the phase holds.
bool Module::dropClients(const PhaseTask& phase) {
  InnerData* data = mInner.get();
  if (!data->mState) {
    reportMissing(phase, "client registry");
    return true;
  }
  data->mState->vorel_stop();
  return true;
}

// Without an accessor client nothing is connected: the phase holds.
bool Module::disconnectAccessorClient(const PhaseTask& phase) {
  InnerData* data = mInner.get();
  if (!data->mAccessorClient) {
    reportMissing(phase, "accessor client");
    return true;
  }
  data->mAccessorClient->vorel_disconnect();
  return true;
}

// Without a server the module has no registration to withdraw: the phase holds.
bool Module::withdrawServer(const PhaseTask& phase) {
  InnerData* data = mInner.get();
  if (!data->mServer) {
    reportMissing(phase, "server");
    return true;
  }
  data->mServer->vorel_terminate();
  data->mServer.reset();
  data->mServerRegistered = false;
  return true;
}

// Released on the active object's thread: the accessor client's destructor
// closes a session still open, and the registry lets go of its clients.
void Module::withdrawFromOtherLibraries() {
  InnerData* data = mInner.get();
  if (data->mServerRegistered) {
    data->mServer->vorel_terminate();
    data->mServerRegistered = false;
  }
  data->mAccessorClient.reset();
  data->mServer.reset();
  if (data->mState) {
    data->mState->vorel_stop();
  }
  data->mState.reset();
}

void Module::reportMissing(const PhaseTask& phase, const char* object) {
  QOR_FATAL(phase.function, "%s found no %s to work on", phase.name, object);
}

}  // namespace qor::brulo::zelk::colorcalibration
