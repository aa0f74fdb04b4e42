// zelk-host's colour options: playing a chart without a scenario, recording
// what the clients received, verifying it and writing the swatch report
// once the run is over.
#ifndef ZELK_HOST_COLOUR_COLOUR_COMMAND_H_
#define ZELK_HOST_COLOUR_COLOUR_COMMAND_H_

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "recorder.h"
#include "scenario.h"

namespace zelk::host::colour {

// Exit status when a verified job exceeds --max-delta-e or --max-delta-e-peak.
inline constexpr int kToleranceExceeded = 3;

// The tolerance that patches are counted and outlined above when no
// --max-delta-e-peak is given.
inline constexpr double kDefaultTolerance = 2.0;

// The colour options as the command line gives them: filled while the
// command line is parsed, then read, on the program's main thread.
struct ColourOptions {
  std::string chart;
  std::vector<std::string> sensorOffsets;  // "S:dL,da,db"
  std::string recordFolder;
  bool verify = false;
  std::optional<double> maxMean;
  std::optional<double> maxPeak;
  std::string report;

  // Whether the run's results must be recorded for any of the options.
  bool recording() const;
};

// Registers --chart, --sensor-offset, --record, --verify, --max-delta-e,
// --max-delta-e-peak and --report on `app`, filling `options`.
void addColourOptions(CLI::App& app, ColourOptions& options);

// The chart step and the exit status that the options add, for the
// program's help text.
extern const char kColourHelp[];

// The scenario of the one-command form: the chart of --chart, with the
// deviations of --sensor-offset, as one chart step named "--chart" in
// errors (a relative path is relative to the working folder).
ParsedScenario chartScenario(const ColourOptions& options);

// Loads the chart of every chart step of `scenario` as loadChart does
// (chart_play.h); each failure adds "SOURCE:LINE: chart: problem". When
// there is any error the steps are dropped, as the scenario reader does.
void loadCharts(ParsedScenario& scenario,
                const std::filesystem::path& scenarioFolder,
                const std::string& sourceName);

// The scenario that the program plays: the one-command form's for --chart
// (nothing when `scenarioFile` is given too: a usage error, said on
// `errors`), else `parsed` with its charts loaded from the folder of
// `scenarioFile` (the working folder for none or "-").
std::optional<ParsedScenario> colourScenario(const ColourOptions& options,
                                             ParsedScenario parsed,
                                             const std::string& scenarioFile,
                                             const std::string& sourceName,
                                             std::ostream& errors);

// After a run whose exit status was `runStatus`: writes the records, the
// verification (to `out`, as JSON Lines when `jsonl`) and the report that
// `options` ask for. Returns the exit status: `runStatus` when it is not 0,
// 1 when a file could not be written, kToleranceExceeded when a verified job
// exceeds a limit, else 0.
int finishRun(const Recorder& recorder,
              const ColourOptions& options,
              bool jsonl,
              int runStatus,
              std::ostream& out,
              std::ostream& errors);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_COLOUR_COMMAND_H_
