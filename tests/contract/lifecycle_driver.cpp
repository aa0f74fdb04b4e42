// Loads the module library, drives it through the fourteen phases with
// initModule, infraRegisterModule and connectModule repeated after the
// first connectModule, and unloads it again, twice over. It needs nothing
// of the platform but the module framework's declarations, so that it runs
// on any platform built to them (tests/contract/run_on_commit builds it
// against another commit's). Prints each phase and its confirmation; the
// platform's fatal reports go wherever its trace library writes them.
// Exits with 1 when a phase is not confirmed exactly once, or when the
// library cannot be loaded or stays loaded; a hang fails through the
// watchdog.
//
//   lifecycle_driver MODULE_LIBRARY
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "contract_host_support.h"
#include "module_framework.h"

namespace zelk::contract {
namespace {

namespace vorel = qor::iface::vorel;
using vorel::Phase;

// The fourteen phases, with the three that build and connect the module's
// objects repeated while they are connected.
std::vector<Phase> script() {
  std::vector<Phase> phases(vorel::kAllPhases.begin(), vorel::kAllPhases.end());
  const auto connected = phases.begin() + static_cast<int>(Phase::kConnect) + 1;
  phases.insert(connected, {Phase::kInit, Phase::kInfraRegister, Phase::kConnect});
  return phases;
}

// Counts the module's confirmations, which arrive on any thread, and lets
// the driver's thread wait for the next one of a phase.
class Confirmations {
 public:
  void confirmed(Phase phase) {
    std::lock_guard<std::mutex> lock(mMutex);
    ++mCounts[static_cast<std::size_t>(phase)];
    std::printf("confirmed %s\n", std::string(vorel::phaseName(phase)).c_str());
    std::fflush(stdout);
    mChanged.notify_all();
  }

  int count(Phase phase) {
    std::lock_guard<std::mutex> lock(mMutex);
    return mCounts[static_cast<std::size_t>(phase)];
  }

  // Waits until `phase` has more than `seen` confirmations, at most the
  // step deadline.
  bool waitBeyond(Phase phase, int seen) {
    std::unique_lock<std::mutex> lock(mMutex);
    return mChanged.wait_for(lock, kStepDeadline,
                             [&] { return mCounts[static_cast<std::size_t>(phase)] > seen; });
  }

 private:
  std::mutex mMutex;
  std::condition_variable mChanged;
  std::array<int, vorel::kAllPhases.size()> mCounts{};
};

void drive(vorel::IModule& module, Checks& checks) {
  Confirmations confirmations;
  module.setConfirmationListener([&confirmations](Phase phase) { confirmations.confirmed(phase); });
  for (const Phase phase : script()) {
    const std::string name(vorel::phaseName(phase));
    Watchdog::start().step(name);
    std::printf("phase %s\n", name.c_str());
    std::fflush(stdout);
    const int seen = confirmations.count(phase);
    vorel::startPhase(module, phase);
    checks.expect(confirmations.waitBeyond(phase, seen), name + " was not confirmed");
  }
  module.setConfirmationListener(nullptr);
  // Each start was waited for; a phase that confirmed more often than it
  // was started shows here.
  for (const Phase phase : vorel::kAllPhases) {
    const int expected =
        phase == Phase::kInit || phase == Phase::kInfraRegister || phase == Phase::kConnect ? 2 : 1;
    checks.expect(confirmations.count(phase) == expected, std::string(vorel::phaseName(phase)) +
                                                              " was not confirmed " +
                                                              std::to_string(expected) + " times");
  }
}

int run(const std::string& path) {
  Checks checks;
  for (int cycle = 1; cycle <= 2; ++cycle) {
    Watchdog::start().step("loading the module");
    std::printf("load %d\n", cycle);
    ModuleLibrary library(path);
    const vorel::ModuleEntry entry = loadModuleEntry(library);
    if (entry == nullptr) {
      return EXIT_FAILURE;
    }
    vorel::IModule* module = entry("ZELK_COLORCALIBRATION");
    if (module == nullptr) {
      std::fprintf(stderr, "contract host: %s has no module ZELK_COLORCALIBRATION\n", path.c_str());
      return EXIT_FAILURE;
    }
    drive(*module, checks);
    Watchdog::start().step("unloading the module");
    checks.expect(library.close(), "unloading the module library failed");
    checks.expect(!library.stillLoaded(), "the module library is still loaded after unloading");
    std::printf("unloaded\n");
    std::fflush(stdout);
  }
  Watchdog::start().step("the host's exit");
  return checks.exitStatus();
}

}  // namespace
}  // namespace zelk::contract

int main(int argc, char** argv) {
  return zelk::contract::hostMain(argc, argv, zelk::contract::run);
}
