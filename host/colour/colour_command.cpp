#include "colour_command.h"

#include <charconv>
#include <fstream>
#include <limits>

#include "cgats_record.h"
#include "chart_play.h"
#include "report.h"
#include "verification.h"
#include "verification_output.h"

namespace zelk::host::colour {
namespace {

constexpr double kNoLimit = std::numeric_limits<double>::infinity();

std::optional<double> parseNumber(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// "S:dL,da,db" into the deviation of sensor S (1 to 4).
void applySensorOffset(const std::string& text, ChartStep& step) {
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
    throw StepError("--sensor-offset " + text + ": must be S:dL,da,db with S from 1 to 4");
  }
  step.deviations[static_cast<int>(*sensor) - 1] = {*values[0], *values[1], *values[2]};
}

double tolerance(const ColourOptions& options) {
  return options.maxPeak.value_or(kDefaultTolerance);
}

bool writeReport(const std::vector<JobVerification>& verifications,
                 const ColourOptions& options,
                 std::ostream& errors) {
  const std::filesystem::path path(options.report);
  std::error_code ignored;  // a folder that cannot be made shows as a file that cannot be written
  std::filesystem::create_directories(path.parent_path(), ignored);
  std::ofstream file(path, std::ios::binary);
  file << swatchReport(verifications, tolerance(options));
  if (!file.flush()) {
    errors << "zelk-host: cannot write " << options.report << "\n";
    return false;
  }
  return true;
}

bool writeRecordFiles(const std::vector<RecordedJob>& jobs,
                      const ColourOptions& options,
                      std::ostream& errors) {
  const auto problems = writeRecords(options.recordFolder, jobs, creationTime());
  for (const std::string& problem : problems) {
    errors << "zelk-host: " << problem << "\n";
  }
  return problems.empty();
}

}  // namespace

const char kColourHelp[] = R"(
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

bool ColourOptions::recording() const {
  return !recordFolder.empty() || verify || maxMean || maxPeak || !report.empty();
}

void addColourOptions(CLI::App& app, ColourOptions& options) {
  app.add_option("--chart", options.chart,
                 "Play this reference chart (CGATS with SAMPLE_ID and LAB_L LAB_A LAB_B or "
                 "XYZ_X XYZ_Y XYZ_Z) as one print job, instead of a scenario");
  app.add_option("--sensor-offset", options.sensorOffsets,
                 "S:dL,da,db: sensor S (1 to 4) reports each chart value plus this; repeatable")
      ->allow_extra_args(false);
  app.add_option("--record", options.recordFolder,
                 "Write what each client received as CGATS files "
                 "DIR/<client>/job-<n>-sensor-<s>.ti3");
  app.add_flag("--verify", options.verify,
               "Per job played from a chart and sensor: CIEDE2000 against the chart (mean, "
               "maximum and its SAMPLE_ID, nearest-rank 95th percentile, count above the "
               "tolerance) and the agreement of the four sensors");
  app.add_option_function<double>(
      "--max-delta-e", [&options](double limit) { options.maxMean = limit; },
      "Exit status 3 when a sensor's mean CIEDE2000 in a job exceeds this (implies --verify)");
  app.add_option_function<double>(
      "--max-delta-e-peak", [&options](double limit) { options.maxPeak = limit; },
      "Exit status 3 when a sensor's largest CIEDE2000 in a job exceeds this (implies "
      "--verify); also the tolerance that patches are counted and outlined above (default 2)");
  app.add_option("--report", options.report,
                 "Write a self-contained HTML swatch report of the jobs played from a chart");
}

ParsedScenario chartScenario(const ColourOptions& options) {
  ParsedScenario scenario;
  ChartStep step;
  step.file = options.chart;
  try {
    for (const std::string& offset : options.sensorOffsets) {
      applySensorOffset(offset, step);
    }
    step.play = loadChart(step, std::filesystem::current_path());
    scenario.steps.push_back({1, std::move(step)});
  } catch (const StepError& error) {
    scenario.errors.push_back(std::string("--chart: ") + error.what());
  }
  return scenario;
}

void loadCharts(ParsedScenario& scenario,
                const std::filesystem::path& scenarioFolder,
                const std::string& sourceName) {
  std::size_t chart = 0;
  for (const Step& step : scenario.steps) {
    const auto* chartStep = std::get_if<ChartStep>(&step.action);
    if (chartStep == nullptr) {
      continue;
    }
    try {
      scenario.steps.setChartPlay(chart, loadChart(*chartStep, scenarioFolder));
    } catch (const StepError& error) {
      scenario.errors.push_back(sourceName + ":" + std::to_string(step.line) +
                                ": chart: " + error.what());
    }
    ++chart;
  }
  if (!scenario.ok()) {
    scenario.steps.clear();
  }
}

std::optional<ParsedScenario> colourScenario(const ColourOptions& options,
                                             ParsedScenario parsed,
                                             const std::string& scenarioFile,
                                             const std::string& sourceName,
                                             std::ostream& errors) {
  if (!options.chart.empty()) {
    if (!scenarioFile.empty()) {
      errors << "zelk-host: --chart plays a chart instead of a scenario; give one of them\n";
      return std::nullopt;
    }
    return chartScenario(options);
  }
  const bool fromFile = !scenarioFile.empty() && scenarioFile != "-";
  const std::filesystem::path folder =
      fromFile ? std::filesystem::path(scenarioFile).parent_path() : std::filesystem::path();
  loadCharts(parsed, folder.empty() ? std::filesystem::current_path() : folder, sourceName);
  return parsed;
}

int finishRun(const Recorder& recorder,
              const ColourOptions& options,
              bool jsonl,
              int runStatus,
              std::ostream& out,
              std::ostream& errors) {
  if (!options.recording()) {
    return runStatus;
  }
  const std::vector<RecordedJob> jobs = recorder.jobs();
  bool written = options.recordFolder.empty() || writeRecordFiles(jobs, options, errors);
  const auto verifications = verifyJobs(jobs, tolerance(options));
  if (options.verify || options.maxMean || options.maxPeak) {
    out << (jsonl ? verificationJsonl(verifications)
                  : verificationText(verifications, tolerance(options)));
    out.flush();
  }
  written = (options.report.empty() || writeReport(verifications, options, errors)) && written;
  if (runStatus != 0) {
    return runStatus;
  }
  if (!written) {
    return 1;
  }
  const bool over = exceeds(verifications, options.maxMean.value_or(kNoLimit),
                            options.maxPeak.value_or(kNoLimit));
  return over ? kToleranceExceeded : 0;
}

}  // namespace zelk::host::colour
