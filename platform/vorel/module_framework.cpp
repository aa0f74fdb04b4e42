// The module framework: the registry of modules by name, the framework's own
// lifecycle operations and the delivery of confirmations to the host.
#include "module_framework.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

namespace qor::iface::vorel {
namespace {

constexpr std::array<std::string_view, kAllPhases.size()> kPhaseNames = {
    "initModule",           "infraRegisterModule",      "registerModule",
    "connectModule",        "recoverInternalModule",    "recoverSynchronizeModule",
    "recoverCleanupModule", "startupExternalModule",    "prepareModule",
    "startModule",          "stopModule",               "infraStopModule",
    "disconnectModule",     "terminateModule",
};

// The live modules, in order of construction.
class Registry {
 public:
  static Registry& instance() {
    static Registry* registry = new Registry();  // Outlives every module.
    return *registry;
  }

  void add(Module* module) {
    std::lock_guard<std::mutex> lock(mMutex);
    mModules.push_back(module);
  }

  void remove(Module* module) {
    std::lock_guard<std::mutex> lock(mMutex);
    mModules.erase(std::remove(mModules.begin(), mModules.end(), module), mModules.end());
  }

  IModule* find(const std::string& name) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = std::find_if(mModules.rbegin(), mModules.rend(),
                                    [&](Module* module) { return module->moduleName() == name; });
    return found == mModules.rend() ? nullptr : *found;
  }

 private:
  std::mutex mMutex;
  std::vector<Module*> mModules;
};

}  // namespace

std::string_view phaseName(Phase phase) {
  return kPhaseNames.at(static_cast<std::size_t>(phase));
}

void startPhase(IModule& module, Phase phase) {
  using Operation = void (IModule::*)();
  static constexpr std::array<Operation, kAllPhases.size()> kOperations = {
      &IModule::initModule,           &IModule::infraRegisterModule,
      &IModule::registerModule,       &IModule::connectModule,
      &IModule::recoverInternalModule, &IModule::recoverSynchronizeModule,
      &IModule::recoverCleanupModule, &IModule::startupExternalModule,
      &IModule::prepareModule,        &IModule::startModule,
      &IModule::stopModule,           &IModule::infraStopModule,
      &IModule::disconnectModule,     &IModule::terminateModule,
  };
  (module.*kOperations.at(static_cast<std::size_t>(phase)))();
}

IModule::~IModule() = default;

struct Module::Listener {
  std::mutex mutex;
  ConfirmationListener listener;
};

Module::Module(const std::string& name) : mName(name), mListener(std::make_unique<Listener>()) {
  Registry::instance().add(this);
}

Module::~Module() {
  Registry::instance().remove(this);
}

IModule* Module::GetModule(const std::string& name) {
  return Registry::instance().find(name);
}

const std::string& Module::moduleName() const {
  return mName;
}

void Module::setConfirmationListener(ConfirmationListener listener) {
  std::lock_guard<std::mutex> lock(mListener->mutex);
  mListener->listener = std::move(listener);
}

void Module::confirm(Phase phase) {
  ConfirmationListener listener;
  {
    std::lock_guard<std::mutex> lock(mListener->mutex);
    listener = mListener->listener;
  }
  if (listener) {
    listener(phase);
  }
}

void Module::initModule() { confirmInitModule(); }
void Module::infraRegisterModule() { confirmInfraRegisterModule(); }
void Module::registerModule() { confirmRegisterModule(); }
void Module::connectModule() { confirmConnectModule(); }
void Module::recoverInternalModule() { confirmRecoverInternalModule(); }
void Module::recoverSynchronizeModule() { confirmRecoverSynchronizeModule(); }
void Module::recoverCleanupModule() { confirmRecoverCleanupModule(); }
void Module::startupExternalModule() { confirmStartupExternalModule(); }
void Module::prepareModule() { confirmPrepareModule(); }
void Module::startModule() { confirmStartModule(); }
void Module::stopModule() { confirmStopModule(); }
void Module::infraStopModule() { confirmInfraStopModule(); }
void Module::disconnectModule() { confirmDisconnectModule(); }
void Module::terminateModule() { confirmTerminateModule(); }

void Module::confirmInitModule() { confirm(Phase::kInit); }
void Module::confirmInfraRegisterModule() { confirm(Phase::kInfraRegister); }
void Module::confirmRegisterModule() { confirm(Phase::kRegister); }
void Module::confirmConnectModule() { confirm(Phase::kConnect); }
void Module::confirmRecoverInternalModule() { confirm(Phase::kRecoverInternal); }
void Module::confirmRecoverSynchronizeModule() { confirm(Phase::kRecoverSynchronize); }
void Module::confirmRecoverCleanupModule() { confirm(Phase::kRecoverCleanup); }
void Module::confirmStartupExternalModule() { confirm(Phase::kStartupExternal); }
void Module::confirmPrepareModule() { confirm(Phase::kPrepare); }
void Module::confirmStartModule() { confirm(Phase::kStart); }
void Module::confirmStopModule() { confirm(Phase::kStop); }
void Module::confirmInfraStopModule() { confirm(Phase::kInfraStop); }
void Module::confirmDisconnectModule() { confirm(Phase::kDisconnect); }
void Module::confirmTerminateModule() { confirm(Phase::kTerminate); }

}  // namespace qor::iface::vorel
