// Plays a scenario against the module and the simulated engine: loads the
// module, drives it through its lifecycle phases, subscribes clients and
// sends the engine's messages, and writes everything that happens.
#ifndef ZELK_HOST_RUNNER_H_
#define ZELK_HOST_RUNNER_H_

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "output.h"
#include "run_observer.h"
#include "scenario.h"

namespace zelk::host {

// What a run loads and how it drives the module.
struct RunOptions {
  std::string modulePath;
  // Names the scenario's source in messages about its steps.
  std::string scenarioName;
  // Clients "client-1" ... "client-N" subscribe before the module connects.
  int clientCount = 1;
  // The trace level for the run; without one, the process's stays.
  std::optional<int> traceLevel;
  // How long to wait for each phase's confirmation, and for the module and
  // the engine to finish the work of each step.
  std::chrono::milliseconds timeout{5000};
  // Told of every result that the clients receive and of the charts played;
  // none when null. Outlives the run.
  colour::RunObserver* observer = nullptr;
};

// What became of a run; also the process's exit status.
enum class RunResult {
  kCompleted = 0,  // every phase was confirmed and every step ran
  kFailed = 1,     // the module could not be loaded, or a phase or step did not finish
};

// Runs `steps` between the module's startModule and stopModule phases and
// writes every phase, measurement, error report and trace record to
// `events`; says what went wrong on `errors`. Installs the process's trace
// sink, trace level, error observer and printer-state request handler for
// the run and restores them afterwards. Call from one thread at a time.
RunResult runScenario(const Scenario& steps,
                      const RunOptions& options,
                      EventWriter& events,
                      std::ostream& errors);

}  // namespace zelk::host

#endif  // ZELK_HOST_RUNNER_H_
