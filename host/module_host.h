// Loads a module library with the operating system's loader and drives the
// module through its lifecycle phases, as a controller's module host does.
#ifndef ZELK_HOST_MODULE_HOST_H_
#define ZELK_HOST_MODULE_HOST_H_

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "interfaces/module_framework.h"
#include "platform/loader/dynamic_library.h"
#include "platform/support/mutex.h"

namespace zelk::host {

// One confirmation that the module made: which phase, on which thread. A
// value, copied freely.
struct Confirmation {
  qor::iface::vorel::Phase phase;
  std::thread::id thread;
};

// Owns the loaded library and the module's confirmation listener; the caller
// of Load owns the host. Use from one thread; confirmations arrive on
// whichever thread the module confirms on (its active object's, or the
// caller's for a phase it does not override), and mMutex guards what they
// record.
//
//   std::string error;
//   auto host = ModuleHost::Load(path, "ZELK_COLORCALIBRATION", error);
//   for (auto phase : qor::iface::vorel::kAllPhases)
//     if (!host->runPhase(phase, std::chrono::seconds(5))) ...;
class ModuleHost {
 public:
  // Loads the library at `path` and obtains the module `name` through its
  // export; nullptr with a reason in `error` when that fails.
  static std::unique_ptr<ModuleHost> Load(const std::string& path,
                                          const std::string& name,
                                          std::string& error);

  // Detaches the listener and unloads the library.
  ~ModuleHost();

  qor::iface::vorel::IModule& module() { return *mModule; }

  // The version that the library's file carries (DynamicLibrary::version);
  // empty once it is unloaded.
  std::string libraryVersion() const { return mLibrary ? mLibrary->version() : std::string(); }

  // Starts `phase` and waits up to `timeout` for its confirmation; true when
  // it came.
  bool runPhase(qor::iface::vorel::Phase phase, std::chrono::milliseconds timeout) EXCLUDES(mMutex);

  // Every confirmation so far, in order of arrival.
  std::vector<Confirmation> confirmations() EXCLUDES(mMutex);

  // Detaches the listener and unloads the library now.
  void unload();

  // Detaches the listener and leaves the library loaded until the process
  // ends: for a module whose code may still run.
  void abandon();

 private:
  ModuleHost(std::unique_ptr<qor::platform::loader::DynamicLibrary> library,
             qor::iface::vorel::IModule* module);

  void detach();
  // Called on the confirming thread.
  void onConfirmation(qor::iface::vorel::Phase phase) EXCLUDES(mMutex);
  std::size_t confirmedCount(qor::iface::vorel::Phase phase) const REQUIRES(mMutex);

  std::unique_ptr<qor::platform::loader::DynamicLibrary> mLibrary;
  qor::iface::vorel::IModule* mModule;
  qor::platform::support::Mutex mMutex;
  std::condition_variable mConfirmed;
  std::vector<Confirmation> mConfirmations GUARDED_BY(mMutex);
};

}  // namespace zelk::host

#endif  // ZELK_HOST_MODULE_HOST_H_
