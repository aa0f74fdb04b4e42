#include "module.h"

#include <functional>

#include "accessorclient.h"
#include "active_object_runtime.h"
#include "report_functions.h"
#include "server.h"
#include "state.h"
#include "trace.h"

namespace qor::brulo::zelk::colorcalibration {

// What differs between the module's lifecycle tasks: the trace message, the
// task's function name in the trace line and its reports, the work it does
// between the two (none for prepareModule) and the confirmation it ends
// with. Each override keeps its row as a constant: the host's thread picks
// it when it posts the task, the active object's runs it.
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

// Where the active object can be ended for good, it is, with the withdrawal
// as its last task: once the destructor returns, no thread runs the
// library's code and no other library holds an object of it. Then, or
// without that extension, the members release the objects and the active
// object.
Module::~Module() {
  if (auto* const ending = dynamic_cast<qor::platform::tesk::IShutdown*>(mActiveObject.get())) {
    ending->shutdown([this] { withdrawFromOtherLibraries(); });
  }
}

void Module::initModule() {
  static constexpr PhaseTask kTask{"initModule", report_function::kInitModule,
                                   &Module::createObjects, &Module::confirmInitModule};
  postPhase(kTask);
}

void Module::infraRegisterModule() {
  static constexpr PhaseTask kTask{"infraRegisterModule", report_function::kInfraRegisterModule,
                                   &Module::registerServer, &Module::confirmInfraRegisterModule};
  postPhase(kTask);
}

void Module::connectModule() {
  static constexpr PhaseTask kTask{"connectModule", report_function::kConnectModule,
                                   &Module::connectAccessorClient, &Module::confirmConnectModule};
  postPhase(kTask);
}

void Module::prepareModule() {
  static constexpr PhaseTask kTask{"prepareModule", report_function::kPrepareModule, nullptr,
                                   &Module::confirmPrepareModule};
  postPhase(kTask);
}

void Module::stopModule() {
  static constexpr PhaseTask kTask{"stopModule", report_function::kStopModule, &Module::dropClients,
                                   &Module::confirmStopModule};
  postPhase(kTask);
}

void Module::disconnectModule() {
  static constexpr PhaseTask kTask{"disconnectModule", report_function::kDisconnectModule,
                                   &Module::disconnectAccessorClient,
                                   &Module::confirmDisconnectModule};
  postPhase(kTask);
}

void Module::terminateModule() {
  static constexpr PhaseTask kTask{"terminateModule", report_function::kTerminateModule,
                                   &Module::withdrawServer, &Module::confirmTerminateModule};
  postPhase(kTask);
}

// The task holds only the module's address: the module lives as long as the
// library. It is posted as a copy, through the operation that every active
// object offers.
void Module::postPhase(const PhaseTask& phase) {
  const std::function<void()> task = [this, &phase] { runPhase(phase); };
  mActiveObject->post(task);
}

void Module::runPhase(const PhaseTask& phase) {
  QOR_TRACE(1, phase.function, "%s", phase.name);
  if (phase.work && !(this->*phase.work)(phase)) {
    return;
  }
  (this->*phase.confirm)();
}

// Each object is released as its successor is stored, in the order State,
// Server, accessor client. A connected accessor client closes its session
// as it goes, so that the engine keeps nothing of it.
bool Module::createObjects(const PhaseTask&) {
  InnerData* data = mInner.get();
  data->mState = std::make_shared<State>(mActiveObject);
  data->mServer = std::make_shared<Server>(mActiveObject, data->mState);
  data->mAccessorClient =
      std::make_shared<ColorCalibrationAccessorClient>(mActiveObject, data->mState);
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

// A connection that fails is reported by the accessor client, which tries
// again at the next connectModule; the phase is confirmed all the same.
bool Module::connectAccessorClient(const PhaseTask& phase) {
  InnerData* data = mInner.get();
  if (!data->mAccessorClient) {
    reportMissing(phase, "accessor client");
    return false;
  }
  data->mAccessorClient->vorel_connect();
  return true;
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
