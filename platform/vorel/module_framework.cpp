// The module framework: the registry of modules by name, the framework's own
// lifecycle operations and the delivery of confirmations to the host.
#include "module_framework.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

#include "mutex.h"
#include "no_destructor.h"
#include "thread_annotations.h"

namespace qor::iface::vorel {
namespace {

using qor::platform::NoDestructor;
using qor::platform::support::Mutex;
using qor::platform::support::MutexLock;

// The live modules, in order of construction. Modules add and remove
// themselves from whichever thread constructs and destroys them, hosts look
// them up on any thread; the mutex guards the list. The one instance is never
// destroyed, so that modules destroyed at exit can still withdraw.
class Registry {
 public:
  static Registry& instance() {
    static NoDestructor<Registry> registry;  // Outlives every module.
    return registry.get();
  }

  void add(Module* module) EXCLUDES(mMutex) {
    MutexLock lock(mMutex);
    mModules.push_back(module);
  }

  void remove(Module* module) EXCLUDES(mMutex) {
    MutexLock lock(mMutex);
    mModules.erase(std::remove(mModules.begin(), mModules.end(), module), mModules.end());
  }

  IModule* find(const std::string& name) EXCLUDES(mMutex) {
    MutexLock lock(mMutex);
    const auto found = std::find_if(mModules.rbegin(), mModules.rend(),
                                    [&](Module* module) { return module->moduleName() == name; });
    return found == mModules.rend() ? nullptr : *found;
  }

 private:
  Mutex mMutex;
  std::vector<Module*> mModules GUARDED_BY(mMutex);
};

// One row per phase, in the order of the phases: adding a phase is adding its
// row here (and its operation and confirmation to the classes).
struct PhaseRow {
  Phase phase;
  std::string_view name;
  void (IModule::*operation)();
};

constexpr std::array<PhaseRow, kAllPhases.size()> kPhaseRows = {{
    {Phase::kInit, "initModule", &IModule::initModule},
    {Phase::kInfraRegister, "infraRegisterModule", &IModule::infraRegisterModule},
    {Phase::kRegister, "registerModule", &IModule::registerModule},
    {Phase::kConnect, "connectModule", &IModule::connectModule},
    {Phase::kRecoverInternal, "recoverInternalModule", &IModule::recoverInternalModule},
    {Phase::kRecoverSynchronize, "recoverSynchronizeModule", &IModule::recoverSynchronizeModule},
    {Phase::kRecoverCleanup, "recoverCleanupModule", &IModule::recoverCleanupModule},
    {Phase::kStartupExternal, "startupExternalModule", &IModule::startupExternalModule},
    {Phase::kPrepare, "prepareModule", &IModule::prepareModule},
    {Phase::kStart, "startModule", &IModule::startModule},
    {Phase::kStop, "stopModule", &IModule::stopModule},
    {Phase::kInfraStop, "infraStopModule", &IModule::infraStopModule},
    {Phase::kDisconnect, "disconnectModule", &IModule::disconnectModule},
    {Phase::kTerminate, "terminateModule", &IModule::terminateModule},
}};

constexpr bool inPhaseOrder() {
  for (std::size_t index = 0; index < kPhaseRows.size(); ++index) {
    if (kPhaseRows[index].phase != kAllPhases[index]) {
      return false;
    }
  }
  return true;
}
static_assert(inPhaseOrder(), "one row per phase, in the order of the phases");

const PhaseRow& rowOf(Phase phase) {
  return kPhaseRows.at(static_cast<std::size_t>(phase));
}

}  // namespace

std::string_view phaseName(Phase phase) {
  return rowOf(phase).name;
}

void startPhase(IModule& module, Phase phase) {
  (module.*rowOf(phase).operation)();
}

IModule::~IModule() = default;

// A module's confirmation listener, owned by the module: the host sets it on
// any thread, each confirmation copies it out on the confirming thread and
// calls it outside the lock.
struct Module::Listener {
  Mutex mutex;
  ConfirmationListener listener GUARDED_BY(mutex);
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
  MutexLock lock(mListener->mutex);
  mListener->listener = std::move(listener);
}

void Module::confirm(Phase phase) {
  ConfirmationListener listener;
  {
    MutexLock lock(mListener->mutex);
    listener = mListener->listener;
  }
  if (listener) {
    listener(phase);
  }
}

// clang-format off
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
// clang-format on

}  // namespace qor::iface::vorel
