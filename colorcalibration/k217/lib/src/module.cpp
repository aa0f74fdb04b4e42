#include "module.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "accessorclient.h"
#include "report_functions.h"
#include "server.h"
#include "state.h"
#include "trace.h"

namespace qor::brulo::zelk::colorcalibration {

// One overridden phase: the function name that its task's trace line and
// reports carry, and the work the task does between its trace line and its
// confirmation (none for prepareModule). The rows are constant: the host's
// thread picks one when it posts the task, the active object's runs it.
struct Module::PhaseTask {
  qor::iface::vorel::Phase phase;
  const char* function;
  bool (Module::*work)(const PhaseTask&);
};

namespace {

using qor::iface::vorel::Phase;
using qor::iface::vorel::phaseName;

}  // namespace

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

// The phases that the module overrides, one row each.
const Module::PhaseTask& Module::taskOf(const Phase phase) {
  static constexpr std::array<PhaseTask, 7> kTasks = {{
      {Phase::kInit, report_function::kInitModule, &Module::createObjects},
      {Phase::kInfraRegister, report_function::kInfraRegisterModule, &Module::registerServer},
      {Phase::kConnect, report_function::kConnectModule, &Module::connectAccessorClient},
      {Phase::kPrepare, report_function::kPrepareModule, nullptr},
      {Phase::kStop, report_function::kStopModule, &Module::dropClients},
      {Phase::kDisconnect, report_function::kDisconnectModule, &Module::disconnectAccessorClient},
      {Phase::kTerminate, report_function::kTerminateModule, &Module::withdrawServer},
  }};
  return *std::find_if(kTasks.begin(), kTasks.end(),
                       [phase](const PhaseTask& task) { return task.phase == phase; });
}

// clang-format off
void Module::initModule() { postPhase(Phase::kInit); }
void Module::infraRegisterModule() { postPhase(Phase::kInfraRegister); }
void Module::connectModule() { postPhase(Phase::kConnect); }
void Module::prepareModule() { postPhase(Phase::kPrepare); }
void Module::stopModule() { postPhase(Phase::kStop); }
void Module::disconnectModule() { postPhase(Phase::kDisconnect); }
void Module::terminateModule() { postPhase(Phase::kTerminate); }
// clang-format on

// The task holds only the module's address: the module lives as long as the
// library, and its active object's queued tasks are destroyed before that.
void Module::postPhase(const Phase phase) {
  mActiveObject->post([this, &task = taskOf(phase)] { runPhase(task); });
}

void Module::runPhase(const PhaseTask& phase) {
  const std::string_view name = phaseName(phase.phase);
  QOR_TRACE(1, phase.function, "%.*s", static_cast<int>(name.size()), name.data());
  if (phase.work && !(this->*phase.work)(phase)) {
    return;
  }
  confirmPhase(phase.phase);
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
  const std::string_view name = phaseName(phase.phase);
  QOR_FATAL(phase.function, "%.*s found no %s to work on", static_cast<int>(name.size()),
            name.data(), object);
}

}  // namespace qor::brulo::zelk::colorcalibration
