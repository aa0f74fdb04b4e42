// The run history's part of zelk-host's colour options: --history FILE,
// which adds each run to an SQLite database, and the command
// `zelk-host history FILE`, which shows the trend per chart and sensor.
#ifndef ZELK_HOST_COLOUR_HISTORY_RUN_HISTORY_H_
#define ZELK_HOST_COLOUR_HISTORY_RUN_HISTORY_H_

#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include <CLI/CLI.hpp>

#include "host/colour/history/history_trend.h"
#include "host/colour/history/run_summary.h"
#include "host/status.h"

namespace zelk::host::colour::history {

// Where the host is built with SQLite, the history's options and command;
// without it, an implementation that has neither and says so in the help.
// Made by makeRunHistory, owned by the colour workflow and used on the
// program's main thread.
class RunHistory {
 public:
  virtual ~RunHistory() = default;

  // Registers --history and the history command on `app`.
  virtual void addOptions(CLI::App& app) = 0;

  // What the history adds to the help.
  virtual std::string help() const = 0;

  // Whether the run is to be added to a history (--history was given).
  virtual bool wanted() const = 0;

  // Before the run: whether the run can be added to the file, which is
  // left as it is (success when not wanted). The error says why not.
  virtual Status check() const = 0;

  // When wanted, before the run is added: the trends of the runs that the
  // file holds, for the report; none when the file does not exist yet. The
  // error says why the file could not be read.
  virtual Result<std::vector<SensorTrend>> earlierRuns() const = 0;

  // While the run runs, when wanted: keeps one sensor of a job that ended
  // for append(), outside the program's memory. The error says why it could
  // not be kept. Any thread may call it, several at once.
  virtual Status add(const SensorResult& result) = 0;

  // After a run that completed, when wanted: adds `run` to the file, with
  // the results kept by add() and then those of `run.results`.
  virtual Status append(const RunSummary& run) = 0;

  // When the command line chose the history command: shows the trend on
  // `out` (as JSON Lines when `jsonl`), says problems on `errors`, and
  // returns the exit status. Nothing otherwise.
  virtual std::optional<int> runCommand(bool jsonl, std::ostream& out, std::ostream& errors) = 0;
};

// The run history of this build.
std::unique_ptr<RunHistory> makeRunHistory();

}  // namespace zelk::host::colour::history

#endif  // ZELK_HOST_COLOUR_HISTORY_RUN_HISTORY_H_
