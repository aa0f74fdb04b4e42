/*
 * Load opens a library, gets its entry function and asks that for a module by name; the host then
 * listens for the module's confirmations. runPhase starts a phase and blocks until onConfirmation,
 * perhaps on another thread, has recorded a new entry for it. Both ways of letting go, unload and
 * abandon, detach the listener first.
 */
#include "host/module_host.h"

#include <algorithm>

namespace zelk::host {

using qor::iface::vorel::Phase;

std::unique_ptr<ModuleHost> ModuleHost::Load(const std::string& path,
                                             const std::string& name,
                                             std::string& error) {
  auto library = qor::platform::loader::DynamicLibrary::Open(path, error);
  if (!library) {
    return nullptr;
  }
  auto entry = reinterpret_cast<qor::iface::vorel::ModuleEntry>(
      library->symbol(qor::iface::vorel::kModuleEntryName));
  if (entry == nullptr) {
    error = path + " has no " + qor::iface::vorel::kModuleEntryName;
    return nullptr;
  }
  qor::iface::vorel::IModule* module = entry(name);
  if (module == nullptr) {
    error = path + " has no module named " + name;
    return nullptr;
  }
  // The constructor is private, so std::make_unique could not reach it.
  return std::unique_ptr<ModuleHost>(new ModuleHost(std::move(library), module));
}

ModuleHost::ModuleHost(std::unique_ptr<qor::platform::loader::DynamicLibrary> library,
                       qor::iface::vorel::IModule* module)
    : mLibrary(std::move(library)), mModule(module) {
  // Runs on whichever thread the module confirms on, not the host's.
  mModule->setConfirmationListener([this](Phase phase) { onConfirmation(phase); });
}

ModuleHost::~ModuleHost() {
  unload();
}

void ModuleHost::unload() {
  // Comes before the close, because clearing the listener calls into the module, whose code the
  // library holds.
  detach();
  if (mLibrary) {
    mLibrary->close();
    mLibrary.reset();
  }
}

void ModuleHost::abandon() {
  detach();
  // Never closed: the loader keeps the library mapped.
  static_cast<void>(mLibrary.release());
}

// Clearing mModule makes a second call do nothing, so the destructor may follow unload or abandon.
void ModuleHost::detach() {
  if (mModule != nullptr) {
    mModule->setConfirmationListener(nullptr);
    mModule = nullptr;
  }
}

bool ModuleHost::runPhase(Phase phase, std::chrono::milliseconds timeout) {
  qor::platform::support::MutexLock lock(mMutex);
  // Counted before the start, so that old confirmations don't satisfy the wait: with one already
  // recorded, it takes a second.
  const auto confirmedBefore = confirmedCount(phase);
  // A module may confirm inside startPhase on this very thread, and onConfirmation locks mMutex;
  // holding it here would deadlock.
  lock.unlock();
  qor::iface::vorel::startPhase(*mModule, phase);
  lock.lock();
  // The condition is tested before sleeping, so a confirmation that came while the mutex was free
  // is not missed.
  return lock.waitFor(mConfirmed, timeout,
                      [&]() REQUIRES(mMutex) { return confirmedCount(phase) > confirmedBefore; });
}

std::size_t ModuleHost::confirmedCount(Phase phase) const {
  return static_cast<std::size_t>(std::count_if(
      mConfirmations.begin(), mConfirmations.end(),
      [phase](const Confirmation& confirmation) { return confirmation.phase == phase; }));
}

std::vector<Confirmation> ModuleHost::confirmations() {
  qor::platform::support::MutexLock lock(mMutex);
  return mConfirmations;
}

void ModuleHost::onConfirmation(Phase phase) {
  {
    qor::platform::support::MutexLock lock(mMutex);
    mConfirmations.push_back({phase, std::this_thread::get_id()});
  }
  mConfirmed.notify_all();
}

}  // namespace zelk::host
