// The reference module framework: modules known by name, the framework's
// own lifecycle operations, and the host's confirmation listener.
#include <algorithm>
#include <array>
#include <mutex>
#include <utility>
#include <vector>

#include "module_framework.h"

namespace qor::iface::vorel {
namespace {

// One phase: its name and the operation of IModule that starts it.
struct PhaseRow {
  std::string_view name;
  void (IModule::*start)();
};

constexpr std::array<PhaseRow, kAllPhases.size()> kPhaseRows = {{
    {"initModule", &IModule::initModule},
    {"infraRegisterModule", &IModule::infraRegisterModule},
    {"registerModule", &IModule::registerModule},
    {"connectModule", &IModule::connectModule},
    {"recoverInternalModule", &IModule::recoverInternalModule},
    {"recoverSynchronizeModule", &IModule::recoverSynchronizeModule},
    {"recoverCleanupModule", &IModule::recoverCleanupModule},
    {"startupExternalModule", &IModule::startupExternalModule},
    {"prepareModule", &IModule::prepareModule},
    {"startModule", &IModule::startModule},
    {"stopModule", &IModule::stopModule},
    {"infraStopModule", &IModule::infraStopModule},
    {"disconnectModule", &IModule::disconnectModule},
    {"terminateModule", &IModule::terminateModule},
}};

const PhaseRow& rowOf(Phase phase) {
  return kPhaseRows.at(static_cast<std::size_t>(phase));
}

// The live modules in order of construction; never destroyed, so that
// modules may come and go while static objects are destroyed at exit.
struct ModuleRegistry {
  std::mutex mutex;
  std::vector<Module*> modules;
};

ModuleRegistry& registry() {
  static ModuleRegistry* const instance = new ModuleRegistry;
  return *instance;
}

}  // namespace

std::string_view phaseName(Phase phase) {
  return rowOf(phase).name;
}

void startPhase(IModule& module, Phase phase) {
  (module.*rowOf(phase).start)();
}

IModule::~IModule() = default;

// The host's listener. Each confirmation calls a copy taken under the lock,
// so that the listener may start further phases, which confirm at once.
struct Module::Listener {
  std::mutex mutex;
  std::shared_ptr<const ConfirmationListener> listener;
};

Module::Module(const std::string& name) : mName(name), mListener(std::make_unique<Listener>()) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  registry().modules.push_back(this);
}

Module::~Module() {
  std::lock_guard<std::mutex> lock(registry().mutex);
  std::vector<Module*>& modules = registry().modules;
  modules.erase(std::remove(modules.begin(), modules.end(), this), modules.end());
}

IModule* Module::GetModule(const std::string& name) {
  std::lock_guard<std::mutex> lock(registry().mutex);
  const std::vector<Module*>& modules = registry().modules;
  const auto found = std::find_if(modules.rbegin(), modules.rend(),
                                  [&name](const Module* module) { return module->mName == name; });
  return found == modules.rend() ? nullptr : *found;
}

const std::string& Module::moduleName() const {
  return mName;
}

void Module::setConfirmationListener(ConfirmationListener listener) {
  auto replacement =
      listener ? std::make_shared<const ConfirmationListener>(std::move(listener)) : nullptr;
  std::lock_guard<std::mutex> lock(mListener->mutex);
  mListener->listener.swap(replacement);
}

void Module::confirm(Phase phase) {
  std::shared_ptr<const ConfirmationListener> listener;
  {
    std::lock_guard<std::mutex> lock(mListener->mutex);
    listener = mListener->listener;
  }
  if (listener) {
    (*listener)(phase);
  }
}

// Each lifecycle operation of the framework confirms its phase at once; each
// confirmation tells the listener.
#define QOR_REFERENCE_PHASE(operation, confirmation, phase) \
  void Module::operation() {                                \
    confirmation();                                         \
  }                                                         \
  void Module::confirmation() {                             \
    confirm(Phase::phase);                                  \
  }

QOR_REFERENCE_PHASE(initModule, confirmInitModule, kInit)
QOR_REFERENCE_PHASE(infraRegisterModule, confirmInfraRegisterModule, kInfraRegister)
QOR_REFERENCE_PHASE(registerModule, confirmRegisterModule, kRegister)
QOR_REFERENCE_PHASE(connectModule, confirmConnectModule, kConnect)
QOR_REFERENCE_PHASE(recoverInternalModule, confirmRecoverInternalModule, kRecoverInternal)
QOR_REFERENCE_PHASE(recoverSynchronizeModule, confirmRecoverSynchronizeModule, kRecoverSynchronize)
QOR_REFERENCE_PHASE(recoverCleanupModule, confirmRecoverCleanupModule, kRecoverCleanup)
QOR_REFERENCE_PHASE(startupExternalModule, confirmStartupExternalModule, kStartupExternal)
QOR_REFERENCE_PHASE(prepareModule, confirmPrepareModule, kPrepare)
QOR_REFERENCE_PHASE(startModule, confirmStartModule, kStart)
QOR_REFERENCE_PHASE(stopModule, confirmStopModule, kStop)
QOR_REFERENCE_PHASE(infraStopModule, confirmInfraStopModule, kInfraStop)
QOR_REFERENCE_PHASE(disconnectModule, confirmDisconnectModule, kDisconnect)
QOR_REFERENCE_PHASE(terminateModule, confirmTerminateModule, kTerminate)

#undef QOR_REFERENCE_PHASE

}  // namespace qor::iface::vorel
