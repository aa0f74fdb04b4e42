// zelk-bench: runs the benchmarks in repetitions and prints one table of
// their spread and ratios. Takes Google Benchmark's options, `--json FILE`
// to write the table as JSON as well, and `--repetitions N` (default 11).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "summary.h"

namespace {

constexpr const char kJsonOption[] = "--json";
constexpr const char kRepetitionsOption[] = "--repetitions";
constexpr int kDefaultRepetitions = 11;
// Run in the first repetition only: one flood is all the memory figures need.
constexpr const char kAfterTheFirstRepetition[] = "-^flood/";

// Takes `--json FILE` out of the arguments; the rest go to Google Benchmark,
// after the default of alternating the benchmarks' repetitions.
struct Arguments {
  std::string jsonFile;
  int repetitions = kDefaultRepetitions;
  bool filtered = false;
  std::vector<char*> forBenchmark;
  bool ok = true;
};

Arguments parseArguments(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  Arguments arguments;
  arguments.forBenchmark = {argv[0], interleave};
  for (int i = 1; i < argc; ++i) {
    const bool json = std::strcmp(argv[i], kJsonOption) == 0;
    const bool repetitions = std::strcmp(argv[i], kRepetitionsOption) == 0;
    if (!json && !repetitions) {
      arguments.filtered |= std::strncmp(argv[i], "--benchmark_filter", 18) == 0;
      arguments.forBenchmark.push_back(argv[i]);
    } else if (i + 1 >= argc) {
      std::cerr << "zelk-bench: " << argv[i] << " needs a value\n";
      arguments.ok = false;
    } else if (json) {
      arguments.jsonFile = argv[++i];
    } else {
      arguments.repetitions = std::atoi(argv[++i]);
      arguments.ok = arguments.repetitions > 0;
    }
  }
  return arguments;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments arguments = parseArguments(argc, argv);
  if (!arguments.ok) {
    return 2;
  }
  int benchmarkArgc = static_cast<int>(arguments.forBenchmark.size());
  benchmark::Initialize(&benchmarkArgc, arguments.forBenchmark.data());
  if (benchmark::ReportUnrecognizedArguments(benchmarkArgc, arguments.forBenchmark.data())) {
    return 2;
  }
  // Each repetition runs every benchmark once, in an order of its own
  // (random interleaving), so that the sides of a comparison alternate and
  // share the machine's moods repetition by repetition.
  zelk::bench::SummaryReporter reporter;
  for (int repetition = 0; repetition < arguments.repetitions; ++repetition) {
    if (repetition == 0 || arguments.filtered) {
      benchmark::RunSpecifiedBenchmarks(&reporter);
    } else {
      benchmark::RunSpecifiedBenchmarks(&reporter, kAfterTheFirstRepetition);
    }
  }
  benchmark::Shutdown();
  reporter.printTable(std::cout);
  if (!arguments.jsonFile.empty()) {
    std::ofstream json(arguments.jsonFile);
    json << reporter.toJson().dump(2) << '\n';
    if (!json) {
      std::cerr << "zelk-bench: cannot write " << arguments.jsonFile << '\n';
      return 1;
    }
  }
  return 0;
}
