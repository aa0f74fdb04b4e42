// The colour command of a build with Little CMS: the colour workflow.
#include "host/colour/colour_command.h"

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "host/colour/cgats_record.h"
#include "host/colour/chart_play.h"
#include "host/colour/history/run_history.h"
#include "host/colour/history_results.h"
#include "host/colour/output_files.h"
#include "host/colour/recorder.h"
#include "host/colour/report.h"
#include "host/colour/sensor_options.h"
#include "host/colour/verification.h"
#include "host/colour/verification_output.h"
#include "host/exit_status.h"
#include "host/status.h"

namespace zelk::host::colour {
namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

// The tolerance that patches are counted and outlined above when no
// --max-delta-e-peak is given.
constexpr double kDefaultTolerance = 2.0;

// The colour difference formula of verifyJobs: CIEDE2000.
constexpr char kDeltaEFormula[] = "2000";

constexpr char kHelp[] = R"(
Chart step (and --chart FILE): plays a reference chart as one print job:
  {"chart": {"file": "ColorChecker.cie", "patches_per_message": 23,
             "sensors": [{"L": 0.5, "a": 0, "b": -0.2}, ...]}}
      the chart's patches in chart order, at most patches_per_message (1 to 23) per
      message; each of the four sensors reports the chart value plus its deviation;
      a relative file is relative to the scenario; a value that cannot be encoded is
      an error of the step
Exit status 3 when a job played from a chart exceeds --max-delta-e (mean CIEDE2000)
or --max-delta-e-peak (largest CIEDE2000) for any sensor; 1 also when a record or the
report cannot be written.)";

std::optional<double> parseNumber(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A limit that is no finite number (nan, inf) would pass every job or none.
const CLI::Validator kFiniteNumber(
    [](std::string& text) -> std::string {
      const auto value = parseNumber(text);
      return value && std::isfinite(*value) ? "" : "must be a finite number";
    },
    "NUMBER");

// "S:dL,da,db" into the deviation of sensor S (1 to 4).
Status applySensorOffset(const std::string& text, ChartStep& step) {
  const auto colon = text.find(':');
  const auto sensor = parseNumber(std::string_view(text).substr(0, colon));
  std::array<std::optional<double>, 3> values;
  std::string_view rest =
      colon == std::string::npos ? "" : std::string_view(text).substr(colon + 1);
  for (auto& value : values) {
    const auto comma = rest.find(',');
    value = parseNumber(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? "" : rest.substr(comma + 1);
  }
  const bool sensorOk =
      sensor && *sensor >= 1 && *sensor <= kSensorCount && *sensor == static_cast<int>(*sensor);
  if (!sensorOk || !values[0] || !values[1] || !values[2] || !rest.empty()) {
    return Status::Error("--sensor-offset " + text + ": must be S:dL,da,db with S from 1 to 4");
  }
  step.deviations[static_cast<int>(*sensor) - 1] = {*values[0], *values[1], *values[2]};
  return {};
}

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
  bool recording() const {
    return !recordFolder.empty() || verify || maxMean || maxPeak || !report.empty();
  }
  bool verifying() const { return verify || maxMean || maxPeak; }
  double tolerance() const { return maxPeak.value_or(kDefaultTolerance); }
};

// The colour workflow around a run: the options, the recorder that watches
// the run for them, and the records, verification and report written once
// the run is over. Used on the program's main thread, except for the
// recorder (see Recorder).
class ColourWorkflow final : public ColourCommand {
 public:
  void addOptions(CLI::App& app) override;
  std::string help() const override { return kHelp + SensorOptions::help() + mHistory->help(); }
  ChartLoader chartLoader(const std::string& scenarioFile) const override;
  std::optional<int> runCommand(bool jsonl, std::ostream& out, std::ostream& errors) override {
    return mHistory->runCommand(jsonl, out, errors);
  }
  std::optional<ParsedScenario> scenario(ParsedScenario parsed,
                                         const std::string& scenarioFile,
                                         std::ostream& errors) override;
  RunObserver* observer() override { return recording() ? &mRecorder : nullptr; }
  int finish(int runStatus,
             bool jsonl,
             const RunFacts& run,
             std::ostream& out,
             std::ostream& errors) override;

 private:
  // The scenario of the one-command form: the chart of --chart, with the
  // deviations of --sensor-offset, as one chart step of the source
  // "--chart" (a relative path is relative to the working folder).
  ParsedScenario chartScenario() const;
  bool recording() const { return mOptions.recording() || mHistory->wanted(); }
  bool writeRecordFiles(const std::vector<RecordedJob>& jobs,
                        OutputFiles& files,
                        std::ostream& errors) const;
  bool writeVerification(const std::vector<JobVerification>& verifications,
                         bool jsonl,
                         std::ostream& out,
                         std::ostream& errors) const;
  bool writeReport(const std::vector<JobVerification>& verifications,
                   OutputFiles& files,
                   std::ostream& errors) const;
  bool addToHistory(int runStatus,
                    const std::vector<JobVerification>& verifications,
                    const RunFacts& run,
                    std::ostream& errors);

  ColourOptions mOptions;
  SensorOptions mSensors;
  std::unique_ptr<history::RunHistory> mHistory = history::makeRunHistory();
  std::string mStarted;  // when the run started, for the history
  Recorder mRecorder;
};

void ColourWorkflow::addOptions(CLI::App& app) {
  ColourOptions& options = mOptions;
  app.add_option("--chart", options.chart,
                 "Play this reference chart (CGATS with SAMPLE_ID and LAB_L LAB_A LAB_B or "
                 "XYZ_X XYZ_Y XYZ_Z) as one print job, instead of a scenario");
  app.add_option("--sensor-offset", options.sensorOffsets,
                 "S:dL,da,db: sensor S (1 to 4) reports each chart value plus this; repeatable")
      ->allow_extra_args(false);
  mSensors.addOptions(app);
  app.add_option("--record", options.recordFolder,
                 "Write what each client received as CGATS files "
                 "DIR/<client>/job-<n>-sensor-<s>.ti3");
  app.add_flag("--verify", options.verify,
               "Per job played from a chart and sensor: CIEDE2000 against the chart (mean, "
               "maximum and its SAMPLE_ID, nearest-rank 95th percentile, count above the "
               "tolerance) and the agreement of the four sensors");
  app.add_option_function<double>(
         "--max-delta-e", [&options](double limit) { options.maxMean = limit; },
         "Exit status 3 when a sensor's mean CIEDE2000 in a job exceeds this (implies --verify)")
      ->check(kFiniteNumber);
  app.add_option_function<double>(
         "--max-delta-e-peak", [&options](double limit) { options.maxPeak = limit; },
         "Exit status 3 when a sensor's largest CIEDE2000 in a job exceeds this (implies "
         "--verify); also the tolerance that patches are counted and outlined above (default 2)")
      ->check(kFiniteNumber);
  app.add_option("--report", options.report,
                 "Write a self-contained HTML swatch report of the jobs played from a chart");
  mHistory->addOptions(app);
}

// With --chart the scenario argument is refused (see scenario()): its chart
// steps are checked, but their charts are not loaded.
ChartLoader ColourWorkflow::chartLoader(const std::string& scenarioFile) const {
  if (!mOptions.chart.empty()) {
    return [](const ChartStep&) -> Result<std::shared_ptr<const ChartPlay>> {
      return std::shared_ptr<const ChartPlay>();
    };
  }
  const bool fromFile = !scenarioFile.empty() && scenarioFile != "-";
  const std::filesystem::path folder =
      fromFile ? std::filesystem::path(scenarioFile).parent_path() : std::filesystem::path();
  return colour::chartLoader(folder.empty() ? std::filesystem::current_path() : folder,
                             mSensors.readings());
}

std::optional<ParsedScenario> ColourWorkflow::scenario(ParsedScenario parsed,
                                                       const std::string& scenarioFile,
                                                       std::ostream& errors) {
  for (const Status& check : {mHistory->check(), mSensors.readMeasurements()}) {
    if (!check.ok()) {
      sayError(errors, check.message());
      return std::nullopt;
    }
  }
  mStarted = creationTime();
  if (mOptions.chart.empty()) {
    return parsed;
  }
  if (!scenarioFile.empty()) {
    sayError(errors, "--chart plays a chart instead of a scenario; give one of them");
    return std::nullopt;
  }
  return chartScenario();
}

ParsedScenario ColourWorkflow::chartScenario() const {
  ParsedScenario scenario;
  scenario.sourceName = "--chart";
  ChartStep step;
  step.file = mOptions.chart;
  for (const std::string& offset : mOptions.sensorOffsets) {
    if (const Status applied = applySensorOffset(offset, step); !applied.ok()) {
      scenario.errors.push_back("--chart: " + applied.message());
      return scenario;
    }
  }
  auto play = loadChart(step, std::filesystem::current_path(), mSensors.readings());
  if (!play.ok()) {
    scenario.errors.push_back("--chart: " + play.status().message());
    return scenario;
  }
  step.play = std::move(play.value());
  scenario.steps.push_back({1, std::move(step)});
  return scenario;
}

int ColourWorkflow::finish(int runStatus,
                           bool jsonl,
                           const RunFacts& run,
                           std::ostream& out,
                           std::ostream& errors) {
  if (!recording()) {
    return runStatus;
  }
  const std::vector<RecordedJob> jobs = mRecorder.takeJobs();
  OutputFiles files;
  bool written = mOptions.recordFolder.empty() || writeRecordFiles(jobs, files, errors);
  const auto verifications = verifyJobs(jobs, mOptions.tolerance());
  if (mOptions.verifying()) {
    written = writeVerification(verifications, jsonl, out, errors) && written;
  }
  written = (mOptions.report.empty() || writeReport(verifications, files, errors)) && written;
  written = addToHistory(runStatus, verifications, run, errors) && written;
  if (runStatus != kExitSuccess) {
    return runStatus;
  }
  if (!written) {
    return kExitFailure;
  }
  const bool over = exceeds(verifications, mOptions.maxMean.value_or(kNoLimit),
                            mOptions.maxPeak.value_or(kNoLimit));
  return over ? kExitToleranceExceeded : kExitSuccess;
}

bool ColourWorkflow::writeRecordFiles(const std::vector<RecordedJob>& jobs,
                                      OutputFiles& files,
                                      std::ostream& errors) const {
  const auto problems = writeRecords(mOptions.recordFolder, jobs, creationTime(), files);
  for (const std::string& problem : problems) {
    sayError(errors, problem);
  }
  return problems.empty();
}

// One job at a time, so that the text of many jobs is never held whole; a
// write that fails (a full disk) stops the output and says why.
bool ColourWorkflow::writeVerification(const std::vector<JobVerification>& verifications,
                                       bool jsonl,
                                       std::ostream& out,
                                       std::ostream& errors) const {
  if (!out) {
    return false;  // the run's own output failed, which has been said
  }
  errno = 0;
  for (const JobVerification& verification : verifications) {
    out << (jsonl ? verificationJsonl(verification)
                  : verificationText(verification, mOptions.tolerance()));
    if (!out) {
      break;
    }
  }
  if (!out.flush()) {
    const int error = errno;
    sayError(errors, std::string("cannot write the verification: ") +
                         (error != 0 ? std::strerror(error) : "the stream reported a write error"));
    return false;
  }
  return true;
}

bool ColourWorkflow::writeReport(const std::vector<JobVerification>& verifications,
                                 OutputFiles& files,
                                 std::ostream& errors) const {
  const std::filesystem::path path(mOptions.report);
  std::error_code ignored;  // a folder that cannot be made shows as a file that cannot be written
  std::filesystem::create_directories(path.parent_path(), ignored);
  const Status written = files.write(path, [&](std::ostream& stream) {
    writeSwatchReport(stream, verifications, mOptions.tolerance());
    return Status();
  });
  if (!written.ok()) {
    sayError(errors, written.message());
  }
  return written.ok();
}

// Adds the run to the history of --history when the run completed; false
// once `errors` says why it was not added.
bool ColourWorkflow::addToHistory(int runStatus,
                                  const std::vector<JobVerification>& verifications,
                                  const RunFacts& run,
                                  std::ostream& errors) {
  if (!mHistory->wanted()) {
    return true;
  }
  Status added = Status::Error("--history: the run did not complete; it was not added");
  if (runStatus == kExitSuccess) {
    added = mHistory->append({mStarted, run.hostVersion, run.moduleVersion, run.arguments,
                              historyResults(verifications, kDeltaEFormula)});
  }
  if (!added.ok()) {
    sayError(errors, added.message());
  }
  return added.ok();
}

}  // namespace

std::unique_ptr<ColourCommand> makeColourCommand() {
  return std::make_unique<ColourWorkflow>();
}

}  // namespace zelk::host::colour
