// What the two contract hosts share: loading the module library, a
// watchdog that ends a host stuck in a step, the checks' reporting, and
// their main.
// Header-only, and using nothing but the interface declarations, so that
// tests/contract/run_on_commit can build the lifecycle driver against
// another commit's platform.
#ifndef ZELK_TESTS_CONTRACT_CONTRACT_HOST_SUPPORT_H_
#define ZELK_TESTS_CONTRACT_CONTRACT_HOST_SUPPORT_H_

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "module_framework.h"

namespace zelk::contract {

// How long any one step of a host may take. Generous: CI may run on two
// loaded cores, under a sanitizer or under Wine.
inline constexpr std::chrono::seconds kStepDeadline{120};

// The module library, loaded with every symbol bound at once, so that a
// missing platform symbol fails the load instead of a later call. Used on
// the host's main thread; it owns the loaded library until close().
class ModuleLibrary {
 public:
  explicit ModuleLibrary(std::string path) : mPath(std::move(path)) {}

  // False, with the loader's message in error(), when it cannot be loaded.
  bool open() {
#if defined(_WIN32)
    mHandle = LoadLibraryA(mPath.c_str());
    if (mHandle == nullptr) {
      mError = "LoadLibrary failed with error " + std::to_string(GetLastError());
    }
#else
    mHandle = dlopen(mPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (mHandle == nullptr) {
      mError = dlerror();
    }
#endif
    return mHandle != nullptr;
  }

  void* symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(mHandle, name));
#else
    return dlsym(mHandle, name);
#endif
  }

  // Unloads the library; false when the loader reports a failure.
  bool close() {
#if defined(_WIN32)
    const bool closed = FreeLibrary(std::exchange(mHandle, nullptr)) != 0;
#else
    const bool closed = dlclose(std::exchange(mHandle, nullptr)) == 0;
#endif
    return closed;
  }

  // Whether the library is still in the process (after close()).
  bool stillLoaded() const {
#if defined(_WIN32)
    return GetModuleHandleA(mPath.c_str()) != nullptr;
#else
    void* handle = dlopen(mPath.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle != nullptr) {
      dlclose(handle);
    }
    return handle != nullptr;
#endif
  }

  const std::string& path() const {
    return mPath;
  }
  const std::string& error() const {
    return mError;
  }

 private:
  const std::string mPath;
  std::string mError;
#if defined(_WIN32)
  HMODULE mHandle = nullptr;
#else
  void* mHandle = nullptr;
#endif
};

// Loads `library` and finds its entry; when either fails, says why on
// standard error and yields nullptr.
inline qor::iface::vorel::ModuleEntry loadModuleEntry(ModuleLibrary& library) {
  if (!library.open()) {
    std::fprintf(stderr, "contract host: cannot load %s: %s\n", library.path().c_str(),
                 library.error().c_str());
    return nullptr;
  }
  const auto entry = reinterpret_cast<qor::iface::vorel::ModuleEntry>(
      library.symbol(qor::iface::vorel::kModuleEntryName));
  if (entry == nullptr) {
    std::fprintf(stderr, "contract host: %s has no %s\n", library.path().c_str(),
                 qor::iface::vorel::kModuleEntryName);
  }
  return entry;
}

// The hosts' main: `run` with the one argument, the module library's path.
inline int hostMain(int argc, char** argv, int (*run)(const std::string& path)) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODULE_LIBRARY\n", argv[0]);
    return 2;
  }
  return run(argv[1]);
}

// Ends the process with a message when a step takes longer than
// kStepDeadline: a hang (a phase's call that never returns, an unload or
// the process's exit that waits forever) fails the host instead of stalling
// CI. Its thread and state are never destroyed, so it also watches the
// process's exit. Any thread may name the step.
class Watchdog {
 public:
  static Watchdog& start() {
    static Watchdog* const watchdog = new Watchdog;
    return *watchdog;
  }

  // Starts step `name`, with a new deadline.
  void step(std::string name) {
    std::lock_guard<std::mutex> lock(mMutex);
    mStep = std::move(name);
    mDeadline = std::chrono::steady_clock::now() + kStepDeadline;
    mChanged.notify_all();
  }

 private:
  Watchdog() : mDeadline(std::chrono::steady_clock::now() + kStepDeadline) {
    std::thread([this] { watch(); }).detach();
  }

  void watch() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
      const auto deadline = mDeadline;
      if (!mChanged.wait_until(lock, deadline, [&] { return mDeadline != deadline; })) {
        std::fprintf(stderr, "contract host: %s did not finish within %lld s\n", mStep.c_str(),
                     static_cast<long long>(kStepDeadline.count()));
        std::fflush(stderr);
        std::_Exit(1);
      }
    }
  }

  std::mutex mMutex;
  std::condition_variable mChanged;
  std::string mStep = "starting";
  std::chrono::steady_clock::time_point mDeadline;
};

// The checks' verdict: each failed check is told on standard error at once.
// Used on any thread.
class Checks {
 public:
  void expect(bool holds, const std::string& what) {
    if (holds) {
      return;
    }
    std::lock_guard<std::mutex> lock(mMutex);
    ++mFailures;
    std::fprintf(stderr, "contract host: check failed: %s\n", what.c_str());
    std::fflush(stderr);
  }

  int exitStatus() {
    std::lock_guard<std::mutex> lock(mMutex);
    return mFailures == 0 ? EXIT_SUCCESS : EXIT_FAILURE;
  }

 private:
  std::mutex mMutex;
  int mFailures = 0;
};

}  // namespace zelk::contract

#endif  // ZELK_TESTS_CONTRACT_CONTRACT_HOST_SUPPORT_H_
