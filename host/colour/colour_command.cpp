// The colour command of a build with Little CMS: the colour workflow.
#include "host/colour/colour_command.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "host/colour/cgats_record.h"
#include "host/colour/chart_play.h"
#include "host/colour/drift.h"
#include "host/colour/finished_jobs.h"
#include "host/colour/history/run_history.h"
#include "host/colour/output_files.h"
#include "host/colour/record_folder.h"
#include "host/colour/recorder.h"
#include "host/colour/report.h"
#include "host/colour/sensor_options.h"
#include "host/colour/tolerances.h"
#include "host/colour/verification.h"
#include "host/colour/verification_output.h"
#include "host/control_escape.h"
#include "host/exit_status.h"
#include "host/number_text.h"
#include "host/status.h"

namespace zelk::host::colour {
namespace {

// The tolerance that patches are counted and outlined above when no
// --max-delta-e-peak is given.
constexpr double kDefaultTolerance = 2.0;

constexpr char kHelp[] = R"(
Chart step (and --chart FILE): plays a reference chart as one print job:
  {"chart": {"file": "ColorChecker.cie", "patches_per_message": 23,
             "sensors": [{"L": 0.5, "a": 0, "b": -0.2}, ...]}}
      the chart's patches in chart order, in messages of 16, 19 or 23 patches as the
      engine sends them, as many of patches_per_message (16, 19 or 23; default 23) as
      the chart's count allows; a count that no sum of those sizes reaches fills its
      last message with repeats of that message's patches, which are neither recorded
      nor verified; each of the four sensors reports the chart value plus its
      deviation; a relative file is relative to the scenario; a value that cannot be
      encoded is an error of the step
Drift: each job of a client is also compared with its OK job (--ok-job, else its
first job played from a chart), sensor by sensor: a trend of the mean and peak
difference per job from the OK job on ("drift" events in jsonl). Only jobs of the OK
job's chart are compared; a client without the --ok-job job fails the verdict.
Verdicts: with a limit (--max-delta-e, --max-delta-e-peak, --max-agreement,
--max-drift, --tolerances), each failed criterion is a line "FAIL client job sensor:
criterion" (a "verdict" event in jsonl) and a verdict line follows. Exit status 3 when a job
played from a chart fails a criterion; 1 also when a record or the report cannot be
written; 2 when --record names a folder that holds records (without --overwrite).)";

// A limit that is no finite number (nan, inf) would pass every job or none.
const CLI::Validator kFiniteNumber(
    [](std::string& text) -> std::string {
      const auto value = readNumber(text);
      return value && std::isfinite(*value) ? "" : "must be a finite number";
    },
    "NUMBER");

const CLI::Validator kDeltaEFormula(
    [](std::string& text) -> std::string {
      return deltaEOfOption(text) ? "" : "must be 2000, 94, 76 or cmc";
    },
    "2000|94|76|cmc");

// "S:dL,da,db" into the deviation of sensor S (1 to 4); `given` says which
// sensors have one already, and a second for one sensor is an error.
Status applySensorOffset(const std::string& text,
                         ChartStep& step,
                         std::array<std::string, kSensorCount>& given) {
  const auto parsed = readSensorValues(text, 3, false);
  if (!parsed) {
    return Status::Error("--sensor-offset " + text +
                         ": must be S:dL,da,db with S from 1 to 4 and dL, da and db finite "
                         "numbers");
  }
  const auto [sensor, values] = *parsed;
  const int index = sensor - 1;
  if (!given[index].empty()) {
    return Status::Error("--sensor-offset " + text + ": sensor " + std::to_string(index + 1) +
                         " has an offset already (" + given[index] + "); give one per sensor");
  }
  given[index] = text;
  step.deviations[index] = {values[0], values[1], values[2]};
  return {};
}

// The colour options as the command line gives them: filled while the
// command line is parsed, then read, on the program's main thread.
struct ColourOptions {
  std::string chart;
  std::vector<std::string> sensorOffsets;  // "S:dL,da,db"
  std::string recordFolder;
  bool overwrite = false;
  bool verify = false;
  std::string deltaE;  // empty: the tolerance file's formula, else CIEDE2000
  std::optional<double> maxMean;
  std::optional<double> maxPeak;
  std::optional<double> maxAgreement;
  std::optional<double> maxDrift;
  std::optional<int> okJob;
  std::string tolerances;
  std::string report;

  bool limited() const {
    return maxMean || maxPeak || maxAgreement || maxDrift || !tolerances.empty();
  }
  // Whether the run's results must be recorded for any of the options.
  bool recording() const { return !recordFolder.empty() || verifying() || !report.empty(); }
  bool verifying() const { return verify || limited() || okJob; }
};

// The command line's limits as criteria for every sensor and all patches.
std::vector<Criterion> commandLineCriteria(const ColourOptions& options) {
  std::vector<Criterion> criteria;
  const auto add = [&criteria](const std::optional<double>& limit, Measure measure,
                               Differences differences) {
    if (limit) {
      Criterion criterion;
      criterion.differences = differences;
      criterion.measure = measure;
      criterion.limit = *limit;
      criteria.push_back(criterion);
    }
  };
  add(options.maxMean, Measure::kMean, Differences::kChart);
  add(options.maxPeak, Measure::kPeak, Differences::kChart);
  add(options.maxAgreement, Measure::kPeak, Differences::kAgreement);
  add(options.maxDrift, Measure::kMean, Differences::kDrift);
  return criteria;
}

// Whether `scenario` can give a client job `okJob` played from a chart: it
// has a chart step, and as many steps that send measurements (each starts
// at most one job of each client) as the job's number.
Status checkOkJob(const ParsedScenario& scenario, std::optional<int> okJob) {
  if (!okJob) {
    return {};
  }
  std::size_t sending = 0;
  bool chart = false;
  for (const Step& step : scenario.steps) {
    chart = chart || std::holds_alternative<ChartStep>(step.action);
    sending += std::holds_alternative<ChartStep>(step.action) ||
                       std::holds_alternative<IlsStep>(step.action) ||
                       std::holds_alternative<RawMessageStep>(step.action)
                   ? 1
                   : 0;
  }
  const std::string option = "--ok-job " + std::to_string(*okJob) + ": ";
  const std::string source = escapeControlCharacters(scenario.sourceName);
  if (!chart) {
    return Status::Error(option + source + " plays no chart to compare jobs of");
  }
  if (static_cast<std::size_t>(*okJob) > sending) {
    return Status::Error(option + "no client can receive a job " + std::to_string(*okJob) + "; " +
                         source + " sends measurements in " + std::to_string(sending) +
                         (sending == 1 ? " step" : " steps"));
  }
  return {};
}

// The colour workflow around a run: the options, the recorder that watches
// the run for them, and the records, verification, verdicts and report
// written once the run is over. Used on the program's main thread, except
// for the recorder (see Recorder).
class ColourWorkflow final : public ColourCommand, public JobSink {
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
  RunObserver* observer(bool jsonl) override;
  int finish(int runStatus,
             bool jsonl,
             const RunFacts& run,
             std::ostream& out,
             std::ostream& errors) override;
  // Each job goes to mFinished as it ends.
  void jobEnded(RecordedJob job) override { mFinished->jobEnded(std::move(job)); }

 private:
  // The scenario of the one-command form: the chart of --chart, with the
  // deviations of --sensor-offset, as one chart step of the source
  // "--chart" (a relative path is relative to the working folder).
  ParsedScenario chartScenario() const;
  // Makes the verification's options of the command line and the tolerance
  // file, and the record folder ready; false once `errors` says why not.
  bool prepare(std::ostream& errors);
  // Makes what handles each job as it ends, the record folder begun.
  void prepareJobs(bool jsonl);
  bool recording() const { return mOptions.recording() || mHistory->wanted(); }
  // Whether --ok-job names a job that some client with jobs played from a
  // chart lacks.
  bool lacksOkJob() const { return mOptions.okJob && !mFinished->clientsWithoutOkJob().empty(); }
  bool finishRecords(std::ostream& errors);
  bool writeVerification(const std::vector<JobVerification>& verifications,
                         bool jsonl,
                         std::ostream& out,
                         std::ostream& errors) const;
  bool writeReport(const std::vector<JobVerification>& verifications,
                   const RunFacts& run,
                   std::ostream& errors);
  bool addToHistory(int runStatus, const RunFacts& run, std::ostream& errors);

  ColourOptions mOptions;
  VerifyOptions mVerify;
  std::optional<RecordFolder> mRecords;
  SensorOptions mSensors;
  std::unique_ptr<history::RunHistory> mHistory = history::makeRunHistory();
  std::string mStarted;  // when the run started, for the history
  // Where the records go, or why they cannot; set once the scenario is
  // chosen, with --record.
  std::optional<Result<std::filesystem::path>> mRecordTarget;
  OutputFiles mFiles;
  // With --report, the report, which mFinished feeds as jobs end.
  std::optional<SwatchReport> mReport;
  std::optional<FinishedJobs> mFinished;
  Recorder mRecorder{this};
};

void ColourWorkflow::addOptions(CLI::App& app) {
  ColourOptions& options = mOptions;
  app.add_option("--chart", options.chart,
                 "Play this reference chart (CGATS with SAMPLE_ID or SAMPLE_LOC and LAB_L LAB_A "
                 "LAB_B or XYZ_X XYZ_Y XYZ_Z) as one print job, instead of a scenario");
  app.add_option("--sensor-offset", options.sensorOffsets,
                 "S:dL,da,db: sensor S (1 to 4) reports each chart value plus this; one per "
                 "sensor, repeatable for the others")
      ->allow_extra_args(false);
  mSensors.addOptions(app);
  auto* record = app.add_option("--record", options.recordFolder,
                                "Write what each client received as CGATS files "
                                "DIR/<client>/job-<n>-sensor-<s>.ti3, which colour tools "
                                "(colprof, colverify) read as they are; a folder that holds "
                                "records already is refused");
  app.add_flag("--overwrite", options.overwrite,
               "Replace the records that the --record folder holds, as a whole, once the new "
               "ones are written")
      ->needs(record);
  app.add_flag("--verify", options.verify,
               "Per job played from a chart and sensor: the colour difference (--delta-e) against "
               "the chart (mean, maximum and its patch, nearest-rank 95th percentile, count above "
               "the tolerance) and the agreement of the four sensors; with --format jsonl also "
               "each patch with its dL*, dC*, dH*");
  app.add_option("--delta-e", options.deltaE,
                 "The colour difference: 2000 (CIEDE2000, the default), 94 (CIE94), 76 (CIE76) or "
                 "cmc (CMC l:c 2:1)")
      ->check(kDeltaEFormula);
  app.add_option_function<double>(
         "--max-delta-e", [&options](double limit) { options.maxMean = limit; },
         "Exit status 3 when a sensor's mean difference in a job exceeds this (implies --verify)")
      ->check(kFiniteNumber);
  app.add_option_function<double>(
         "--max-delta-e-peak", [&options](double limit) { options.maxPeak = limit; },
         "Exit status 3 when a sensor's largest difference in a job exceeds this (implies "
         "--verify); also the tolerance that patches are counted and outlined above (default 2)")
      ->check(kFiniteNumber);
  app.add_option_function<double>(
         "--max-agreement", [&options](double limit) { options.maxAgreement = limit; },
         "Exit status 3 when, in a job, two sensors differ by more than this on a patch (implies "
         "--verify)")
      ->check(kFiniteNumber);
  app.add_option_function<double>(
         "--max-drift", [&options](double limit) { options.maxDrift = limit; },
         "Exit status 3 when a sensor's mean difference in a job from the same sensor in the "
         "client's OK job exceeds this (implies --verify)")
      ->check(kFiniteNumber);
  app.add_option_function<int>(
         "--ok-job", [&options](int job) { options.okJob = job; },
         "The job of each client (from 1) that its later jobs of the same chart are compared "
         "with for drift, the sheet that was signed off (default: its first job played from a "
         "chart; implies --verify)")
      ->check(CLI::Range(1, std::numeric_limits<int>::max()));
  app.add_option("--tolerances", options.tolerances,
                 "Hold each job against the tolerance set of this JSON file: criteria per sensor "
                 "and patch group (implies --verify; docs/tolerances.md)");
  app.add_option(
      "--report", options.report,
      "Write a self-contained HTML report of the jobs played from a chart that leads with "
      "the verdict: summary per sensor, worst patches, trends, one job's swatches");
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
                             mSensors.models());
}

bool ColourWorkflow::prepare(std::ostream& errors) {
  std::optional<DeltaE> formula = deltaEOfOption(mOptions.deltaE);
  if (!mOptions.tolerances.empty()) {
    auto set = readToleranceSet(mOptions.tolerances, "--tolerances " + mOptions.tolerances);
    if (!set.ok()) {
      sayError(errors, set.status().message());
      return false;
    }
    if (formula && set.value().formula && *formula != *set.value().formula) {
      sayError(errors, "--tolerances " + mOptions.tolerances + ": its limits are " +
                           deltaESymbol(*set.value().formula) + ", --delta-e asks for " +
                           deltaESymbol(*formula) + "; give one formula");
      return false;
    }
    formula = formula ? formula : set.value().formula;
    mVerify.tolerances = std::move(set.value().tolerances);
  }
  mVerify.formula = formula.value_or(DeltaE::k2000);
  mVerify.tolerance = mOptions.maxPeak.value_or(kDefaultTolerance);
  mVerify.okJob = mOptions.okJob;
  const std::vector<Criterion> criteria = commandLineCriteria(mOptions);
  mVerify.tolerances.criteria.insert(mVerify.tolerances.criteria.end(), criteria.begin(),
                                     criteria.end());
  if (!mOptions.recordFolder.empty()) {
    const auto report = mOptions.report.empty()
                            ? std::nullopt
                            : std::optional<std::filesystem::path>(mOptions.report);
    auto records = RecordFolder::prepare(mOptions.recordFolder, mOptions.overwrite, report);
    if (!records.ok()) {
      sayError(errors, records.status().message());
      return false;
    }
    mRecords.emplace(std::move(records.value()));
  }
  return true;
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
  if (!mOptions.chart.empty() && !scenarioFile.empty()) {
    sayError(errors, "--chart plays a chart instead of a scenario; give one of them");
    return std::nullopt;
  }
  ParsedScenario chosen = mOptions.chart.empty() ? std::move(parsed) : chartScenario();
  if (chosen.ok()) {
    if (const Status okJob = checkOkJob(chosen, mOptions.okJob); !okJob.ok()) {
      sayError(errors, okJob.message());
      return std::nullopt;
    }
    if (!prepare(errors)) {
      return std::nullopt;
    }
  }
  mStarted = creationTime();
  return chosen;
}

RunObserver* ColourWorkflow::observer(bool jsonl) {
  if (!recording()) {
    return nullptr;
  }
  prepareJobs(jsonl);
  return &mRecorder;
}

void ColourWorkflow::prepareJobs(bool jsonl) {
  FinishedJobsOptions jobs;
  jobs.verify = &mVerify;
  jobs.verifying = mOptions.verifying() || !mOptions.report.empty() || mHistory->wanted();
  if (mRecords) {
    mRecordTarget = mRecords->begin();
    if (mRecordTarget->ok()) {
      jobs.recordFolder = mRecordTarget->value();
    }
  }
  jobs.created = mStarted;
  jobs.files = &mFiles;
  jobs.history = mHistory->wanted() ? mHistory.get() : nullptr;
  if (!mOptions.report.empty()) {
    jobs.report = &mReport.emplace(mVerify);
  }
  if (mOptions.verifying()) {
    jobs.shown = [jsonl, &verify = mVerify](const JobVerification& verification,
                                            const JobDeltas& deltas) {
      return jsonl ? verificationJsonl(verification, deltas, verify)
                   : verificationText(verification, verify);
    };
  }
  mFinished.emplace(std::move(jobs));
}

ParsedScenario ColourWorkflow::chartScenario() const {
  ParsedScenario scenario;
  scenario.sourceName = "--chart";
  ChartStep step;
  step.file = mOptions.chart;
  std::array<std::string, kSensorCount> given;
  for (const std::string& offset : mOptions.sensorOffsets) {
    if (const Status applied = applySensorOffset(offset, step, given); !applied.ok()) {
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
  // The jobs that never ended end with the run.
  for (RecordedJob& job : mRecorder.takeJobs()) {
    mFinished->jobEnded(std::move(job));
  }
  mFinished->finish();
  bool written = !mRecords || finishRecords(errors);
  const auto verifications = mFinished->verifications();
  if (mOptions.verifying()) {
    written = writeVerification(verifications, jsonl, out, errors) && written;
  }
  written = (mOptions.report.empty() || writeReport(verifications, run, errors)) && written;
  written = addToHistory(runStatus, run, errors) && written;
  if (runStatus != kExitSuccess) {
    return runStatus;
  }
  if (!written) {
    return kExitFailure;
  }
  for (const JobVerification& verification : verifications) {
    if (!verification.verdict.failures.empty()) {
      return kExitToleranceExceeded;
    }
  }
  return lacksOkJob() ? kExitToleranceExceeded : kExitSuccess;
}

// The records went where the record folder said as their jobs ended, and
// are put in place now; the messages name the files as the user named the
// folder.
bool ColourWorkflow::finishRecords(std::ostream& errors) {
  if (!mRecordTarget->ok()) {
    sayError(errors, mRecordTarget->status().message());
    return false;
  }
  const auto problems = mFinished->takeRecordProblems();
  for (const std::string& problem : problems) {
    sayError(errors, mRecords->shown(problem));
  }
  const Status placed = mRecords->finish(problems.empty());
  if (!placed.ok()) {
    sayError(errors, placed.message());
  }
  return problems.empty() && placed.ok();
}

// What each job shows, made as it ended and kept outside memory, by client
// and job, then the failures and the verdict when limits were given; a
// write that fails (a full disk) stops the output and says why.
bool ColourWorkflow::writeVerification(const std::vector<JobVerification>& verifications,
                                       bool jsonl,
                                       std::ostream& out,
                                       std::ostream& errors) const {
  if (!out) {
    return false;  // the run's own output failed, which has been said
  }
  errno = 0;
  if (const Status shown = mFinished->writeShown(out); !shown.ok()) {
    sayError(errors, shown.message());
    return false;
  }
  if (!jsonl && out) {
    out << driftText(verifications, mVerify);
  }
  const bool judged = mOptions.limited() || lacksOkJob();
  if (judged && jsonl) {
    writeVerdictJsonl(out, verifications, mVerify);
  } else if (judged) {
    for (std::size_t job = 0; job < verifications.size() && out; ++job) {
      out << failureText(verifications[job], mVerify);
    }
    out << okJobFailureText(verifications, mVerify) << verdictText(verifications, mVerify);
  }
  if (!out.flush()) {
    const int error = errno;
    sayError(errors, std::string("cannot write the verification: ") +
                         (error != 0 ? std::strerror(error) : "the stream reported a write error"));
    return false;
  }
  return true;
}

// The report is gathered job by job, then written with what the run
// knows: its start, the versions, the verdict and the history's earlier
// runs.
bool ColourWorkflow::writeReport(const std::vector<JobVerification>& verifications,
                                 const RunFacts& run,
                                 std::ostream& errors) {
  for (const JobVerification& verification : verifications) {
    mReport->addFigures(verification);
  }
  ReportFacts facts{mStarted,
                    run.hostVersion,
                    run.moduleVersion,
                    mOptions.limited() ? verdictText(verifications, mVerify) : std::string(),
                    mHistory->wanted(),
                    {},
                    {}};
  if (facts.history) {
    auto earlier = mHistory->earlierRuns();
    if (earlier.ok()) {
      facts.earlierRuns = std::move(earlier.value());
    } else {
      facts.historyProblem = earlier.status().message();
    }
  }
  const std::filesystem::path path(mOptions.report);
  std::error_code ignored;  // a folder that cannot be made shows as a file that cannot be written
  std::filesystem::create_directories(path.parent_path(), ignored);
  const Status written = mFiles.write(path, [&](std::ostream& stream) {
    mReport->write(stream, facts);
    return Status();
  });
  if (!written.ok()) {
    sayError(errors, written.message());
  }
  return written.ok();
}

// Adds the run to the history of --history when the run completed; false
// once `errors` says why it was not added.
bool ColourWorkflow::addToHistory(int runStatus, const RunFacts& run, std::ostream& errors) {
  if (!mHistory->wanted()) {
    return true;
  }
  Status added = Status::Error("--history: the run did not complete; it was not added");
  if (runStatus == kExitSuccess) {
    // The run's jobs went to the history's results as they ended.
    added = mHistory->append({mStarted, run.hostVersion, run.moduleVersion, run.arguments, {}});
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
