// Plays a scenario against the module and the simulated engine: loads the
// module, drives it through its lifecycle phases, subscribes clients and
// sends the engine's messages, and writes everything that happens.
#ifndef ZELK_HOST_RUNNER_H_
#define ZELK_HOST_RUNNER_H_

#include <atomic>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/event_writer.h"
#include "host/run_observer.h"
#include "host/scenario.h"

namespace zelk::host {

// What a run loads and how it drives the module.
struct RunOptions {
  std::string modulePath;
  // Names the scenario's source in messages about its steps.
  std::string scenarioName;
  // Clients "client-1" ... "client-N" subscribe before the module connects;
  // at most kMaxClients.
  int clientCount = 1;
  // The trace level for the run; without one, the process's stays.
  std::optional<int> traceLevel;
  // How long to wait for each phase's confirmation, and for the module and
  // the engine to finish the work of each step.
  // After a failure or a stop, the teardown phases and making the module
  // quiet share one such time.
  std::chrono::milliseconds timeout{5000};
  // When it holds a signal number, the run plays no further step and tears
  // the module down (set from a signal handler, for example).
  const std::atomic<int>* stopSignal = nullptr;
  // Told of every result that the clients receive and where it stands in
  // the chart played; none when null. Outlives the run.
  RunObserver* observer = nullptr;
  // Whether the results that the clients receive are events of the run;
  // without them the run's events are its phases, reports and trace lines.
  bool showMeasurements = true;
};

// The most initial clients a run subscribes.
inline constexpr int kMaxClients = 100000;

// What became of a run.
enum class RunResult {
  kCompleted,    // every phase was confirmed and every step ran
  kFailed,       // the module could not be loaded, or a phase or step did not finish
  kInterrupted,  // stopped by RunOptions::stopSignal
};

struct RunOutcome {
  RunResult result = RunResult::kFailed;
  // False when the module could not be made quiet (its threads still busy,
  // a session or its server still registered) and its library was therefore
  // left loaded: the process must then end without running static
  // destructors, which would run the module's code concurrently with them.
  bool unloaded = true;
  // The version that the module's library file carries; empty when it
  // carries none or could not be loaded.
  std::string moduleVersion;
};

// Runs `steps` between the module's startModule and stopModule phases and
// writes every phase, measurement, error report and trace record to
// `events`; says what went wrong on `errors`. When a phase or step fails or
// the run is stopped, the teardown phases that apply still run; the library
// is unloaded only once the module is quiet. Returns once `events` has
// written everything. Installs the process's trace sink, trace level, error
// observer and printer-state request handler for the run and restores them
// afterwards. Call from one thread at a time.
RunOutcome playScenario(const Scenario& steps,
                        const RunOptions& options,
                        EventWriter& events,
                        std::ostream& errors);

// playScenario's result alone, for callers that end no process.
RunResult runScenario(const Scenario& steps,
                      const RunOptions& options,
                      EventWriter& events,
                      std::ostream& errors);

}  // namespace zelk::host

#endif  // ZELK_HOST_RUNNER_H_
