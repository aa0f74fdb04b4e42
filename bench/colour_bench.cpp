// Figure 8: a 1,000-patch chart through the colour workflow: played through
// the simulated engine and the loaded module to one client, recorded per
// sensor as CGATS files, verified with CIEDE2000 and judged against limits,
// the verification and verdict written as text; compared with the same run
// that only plays the chart. Also the peak memory of that whole run, per
// patch, for the largest chart (32,766 patches). Figure 9: the peak memory
// that writing the swatch report takes, for 100,000 jobs of a 24-patch
// chart and for 40 jobs of the largest chart.
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <streambuf>

#include <benchmark/benchmark.h>

#include "host/colour/cgats_record.h"
#include "host/colour/chart_file.h"
#include "host/colour/chart_play.h"
#include "host/colour/recorder.h"
#include "host/colour/report.h"
#include "host/colour/verification.h"
#include "host/colour/verification_output.h"
#include "host/runner.h"
#include "process_memory.h"
#include "summary.h"

namespace {

using zelk::host::Chart;

constexpr std::size_t kPatches = 1000;

// A stream that discards what it is given, so that writing events costs
// both sides the same and nothing else.
class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int character) override { return character; }
  std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// A chart of `patches` patches of random colours, the same on every run.
std::shared_ptr<Chart> randomChart(std::size_t patches) {
  auto chart = std::make_shared<Chart>();
  chart->name = "bench";
  std::mt19937 random(7);
  std::uniform_real_distribution<double> lightness(5, 95);
  std::uniform_real_distribution<double> chroma(-60, 60);
  for (std::size_t i = 0; i < patches; ++i) {
    chart->patches.push_back(
        {"P" + std::to_string(i + 1), {lightness(random), chroma(random), chroma(random)}});
  }
  return chart;
}

zelk::host::Scenario chartSteps(std::size_t patches) {
  std::shared_ptr<Chart> chart = randomChart(patches);
  zelk::host::ChartStep step;
  step.deviations[1] = {0.5, -0.25, 0.1};
  step.play = std::make_shared<const zelk::host::ChartPlay>(
      zelk::host::colour::planPlay(std::move(chart), step));
  zelk::host::Scenario steps;
  steps.push_back({1, std::move(step)});
  return steps;
}

// A folder for this process's records, under the temporary folder: other
// processes may run the benchmarks at the same time.
std::filesystem::path scratchFolder(const std::string& name) {
  return std::filesystem::temp_directory_path() / (name + "-" + std::to_string(getpid()));
}

// What the runs verify against: each sensor's mean and peak, and the
// agreement's peak, as --max-delta-e, --max-delta-e-peak and
// --max-agreement set them.
zelk::host::colour::VerifyOptions limits() {
  using zelk::host::colour::Criterion;
  using zelk::host::colour::Measure;
  zelk::host::colour::VerifyOptions options;
  Criterion mean;
  mean.limit = 1.0;
  Criterion peak;
  peak.measure = Measure::kPeak;
  peak.limit = 2.0;
  Criterion agreement = peak;
  agreement.agreement = true;
  options.tolerances.criteria = {mean, peak, agreement};
  return options;
}

// Records `jobs` into `folder`, verifies and judges them, and writes the
// verification and the verdict as text to `out`.
void recordVerifyAndJudge(const std::vector<zelk::host::colour::RecordedJob>& jobs,
                          const std::filesystem::path& folder,
                          std::ostream& out) {
  const auto options = limits();
  zelk::host::colour::OutputFiles files;
  benchmark::DoNotOptimize(zelk::host::colour::writeRecords(folder, jobs, "bench", files));
  const auto verifications = zelk::host::colour::verifyJobs(jobs, options);
  for (const auto& verification : verifications) {
    out << zelk::host::colour::verificationText(verification, options)
        << zelk::host::colour::failureText(verification, options);
  }
  out << zelk::host::colour::verdictText(verifications, options);
}

// Runs of chart steps through the loaded module to one client, the events
// written as JSON Lines to a discarding stream. Made and used by one
// benchmark on its thread.
class ChartRuns {
 public:
  ChartRuns() {
    mOptions.modulePath = ZELK_MODULE_LIBRARY;
    mOptions.scenarioName = "bench";
  }

  // Plays `steps`, telling `recorder` (when not null) what the client
  // receives; false when the run did not complete.
  bool play(const zelk::host::Scenario& steps, zelk::host::colour::Recorder* recorder) {
    mOptions.observer = recorder;
    return zelk::host::runScenario(steps, mOptions, mWriter, mEvents) ==
           zelk::host::RunResult::kCompleted;
  }

  std::ostream& events() { return mEvents; }

 private:
  NullBuffer mDiscard;
  std::ostream mEvents{&mDiscard};
  zelk::host::EventWriter mWriter{mEvents, zelk::host::makeJsonlFormat()};
  zelk::host::RunOptions mOptions;
};

void playChart(benchmark::State& state, bool recordAndVerify) {
  const auto steps = chartSteps(kPatches);
  ChartRuns runs;
  const auto folder = scratchFolder("zelk-bench-colour");
  for (auto _ : state) {
    zelk::host::colour::Recorder recorder;
    if (!runs.play(steps, recordAndVerify ? &recorder : nullptr)) {
      state.SkipWithError("the run did not complete");
      break;
    }
    if (recordAndVerify) {
      recordVerifyAndJudge(recorder.takeJobs(), folder, runs.events());
    }
  }
  std::error_code ignored;  // what is left in the temporary folder harms nothing
  std::filesystem::remove_all(folder, ignored);
  state.counters["patches_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kPatches), benchmark::Counter::kIsRate);
}

// The peak resident memory of a whole run of the largest chart, played,
// recorded, verified and judged, over the baseline before it (the allocator
// first giving its free pages back), per patch of the chart.
void runMemory(benchmark::State& state) {
  const std::size_t patches = zelk::host::colour::kMostPatches;
  ChartRuns runs;
  const auto folder = scratchFolder("zelk-bench-colour-memory");
  double perPatch = 0;
  for (auto _ : state) {
    malloc_trim(0);
    zelk::bench::resetPeakResidentSize();
    const double baseline = zelk::bench::statusBytes("VmRSS");
    {
      const auto steps = chartSteps(patches);
      zelk::host::colour::Recorder recorder;
      if (!runs.play(steps, &recorder)) {
        state.SkipWithError("the run did not complete");
        break;
      }
      recordVerifyAndJudge(recorder.takeJobs(), folder, runs.events());
    }
    perPatch = (zelk::bench::statusBytes("VmHWM") - baseline) / static_cast<double>(patches);
  }
  std::error_code ignored;  // what is left in the temporary folder harms nothing
  std::filesystem::remove_all(folder, ignored);
  state.counters["peak_over_baseline_bytes_per_patch"] = perPatch;
}

// `count` jobs of one chart of `patches` random patches, each sensor off by
// a little, as the recorder keeps them.
std::vector<zelk::host::colour::RecordedJob> recordedJobs(std::size_t count, std::size_t patches) {
  const std::shared_ptr<const Chart> chart = randomChart(patches);
  std::vector<zelk::host::colour::RecordedJob> jobs(count);
  for (std::size_t index = 0; index < count; ++index) {
    jobs[index] = {"client-" + std::to_string(index + 1), 1, chart, {}, 0};
    for (int sensor = 0; sensor < 4; ++sensor) {
      for (std::uint32_t patch = 0; patch < patches; ++patch) {
        zelk::host::LabValue lab = chart->patches[patch].lab;
        lab.lightness += 0.1 * sensor;
        jobs[index].sensors[sensor].push_back({lab, patch});
      }
    }
  }
  return jobs;
}

// The resident memory that writing the report takes beyond the recorded
// jobs and their verification, which exist before: its peak over the
// baseline, the page going to a discarding stream. The allocator first
// gives its free pages back, so that what the report allocates shows.
void reportMemory(benchmark::State& state, std::size_t jobCount, std::size_t patches) {
  const auto jobs = recordedJobs(jobCount, patches);
  const auto verifications = zelk::host::colour::verifyJobs(jobs, {});
  NullBuffer discard;
  std::ostream page(&discard);
  double overBaseline = 0;
  for (auto _ : state) {
    malloc_trim(0);
    zelk::bench::resetPeakResidentSize();
    const double baseline = zelk::bench::statusBytes("VmRSS");
    zelk::host::colour::writeSwatchReport(page, verifications, {});
    overBaseline = zelk::bench::statusBytes("VmHWM") - baseline;
  }
  state.counters["peak_over_baseline_bytes"] = overBaseline;
}

void registerColourFigure() {
  benchmark::RegisterBenchmark("colour chart/record, verify and verdict",
                               [](benchmark::State& state) { playChart(state, true); })
      ->Repetitions(15)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("colour chart/play only",
                               [](benchmark::State& state) { playChart(state, false); })
      ->Repetitions(15)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  zelk::bench::addComparison({"8 colour chart of 1,000 patches, 4 sensors",
                              "patches_per_s",
                              "k patches/s",
                              1e3,
                              "colour chart/record, verify and verdict",
                              "colour chart/play only",
                              {}});
  // Playing, recording, verifying and judging keep up with 150,000 patches
  // a second end to end.
  zelk::bench::addComparison({"8 record, verify and verdict, end to end",
                              "patches_per_s",
                              "k patches/s",
                              1e3,
                              "colour chart/record, verify and verdict",
                              "",
                              {zelk::bench::Goal::Kind::kAtLeast, 150e3}});
  benchmark::RegisterBenchmark("colour chart/memory of 32766 patches", runMemory)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  // The budget per patch of a whole run, 1 KB: the chart, four sensors'
  // values, the records being written and the verification's differences
  // (about 0.45 KB measured).
  zelk::bench::addComparison({"8 whole run of 32,766 patches: peak RSS per patch",
                              "peak_over_baseline_bytes_per_patch",
                              "KB",
                              1e3,
                              "colour chart/memory of 32766 patches",
                              "",
                              {zelk::bench::Goal::Kind::kAtMost, 1e3}});
  const struct {
    const char* name;
    const char* figure;
    std::size_t jobs;
    std::size_t patches;
  } reports[] = {
      {"colour report/100000 jobs of 24 patches", "9 report of 100,000 jobs: peak RSS over jobs",
       100000, 24},
      {"colour report/40 jobs of 32766 patches",
       "9 report of 40 jobs of 32,766 patches: peak RSS over jobs", 40, 32766},
  };
  for (const auto& report : reports) {
    benchmark::RegisterBenchmark(
        report.name, [jobs = report.jobs, patches = report.patches](
                         benchmark::State& state) { reportMemory(state, jobs, patches); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    // The budget that the report's code keeps to.
    zelk::bench::addComparison({report.figure,
                                "peak_over_baseline_bytes",
                                "MB",
                                1e6,
                                report.name,
                                "",
                                {zelk::bench::Goal::Kind::kAtMost, 32e6}});
  }
}

[[maybe_unused]] const bool kRegistered = [] {
  registerColourFigure();
  return true;
}();

}  // namespace
