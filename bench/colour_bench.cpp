// Figure 8: a 1,000-patch chart through the colour workflow: played through
// the simulated engine and the loaded module to one client, recorded per
// sensor as CGATS files and verified with CIEDE2000; compared with the same
// run that only plays the chart. Figure 9: the peak memory that writing the
// swatch report takes, for 100,000 jobs of a 24-patch chart and for 40
// jobs of the largest chart (32,766 patches).
#include <malloc.h>

#include <filesystem>
#include <ostream>
#include <random>
#include <streambuf>

#include <benchmark/benchmark.h>

#include "host/colour/cgats_record.h"
#include "host/colour/chart_play.h"
#include "host/colour/recorder.h"
#include "host/colour/report.h"
#include "host/colour/verification.h"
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

zelk::host::Scenario chartSteps() {
  std::shared_ptr<Chart> chart = randomChart(kPatches);
  zelk::host::ChartStep step;
  step.deviations[1] = {0.5, -0.25, 0.1};
  step.play = std::make_shared<const zelk::host::ChartPlay>(
      zelk::host::colour::planPlay(std::move(chart), step));
  zelk::host::Scenario steps;
  steps.push_back({1, std::move(step)});
  return steps;
}

void playChart(benchmark::State& state, bool recordAndVerify) {
  const auto steps = chartSteps();
  NullBuffer discard;
  std::ostream events(&discard);
  zelk::host::EventWriter writer(events, zelk::host::makeJsonlFormat());
  zelk::host::RunOptions options;
  options.modulePath = ZELK_MODULE_LIBRARY;
  options.scenarioName = "bench";
  const auto folder = std::filesystem::temp_directory_path() / "zelk-bench-colour";
  for (auto _ : state) {
    zelk::host::colour::Recorder recorder;
    options.observer = recordAndVerify ? &recorder : nullptr;
    if (zelk::host::runScenario(steps, options, writer, events) !=
        zelk::host::RunResult::kCompleted) {
      state.SkipWithError("the run did not complete");
      break;
    }
    if (recordAndVerify) {
      const auto jobs = recorder.takeJobs();
      zelk::host::colour::OutputFiles files;
      benchmark::DoNotOptimize(zelk::host::colour::writeRecords(folder, jobs, "bench", files));
      benchmark::DoNotOptimize(zelk::host::colour::verifyJobs(jobs, {}));
    }
  }
  std::filesystem::remove_all(folder);
  state.counters["patches_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kPatches), benchmark::Counter::kIsRate);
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
  benchmark::RegisterBenchmark("colour chart/record and verify",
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
                              "colour chart/record and verify",
                              "colour chart/play only",
                              {}});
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
