// zelk-bench: runs the benchmarks and prints one table of medians and
// ratios. Takes Google Benchmark's options, and `--json FILE` to write the
// table as JSON as well.
#include <cstring>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "summary.h"

namespace {

constexpr const char kJsonOption[] = "--json";

// Takes `--json FILE` out of the arguments; the rest go to Google Benchmark,
// after the default of alternating the benchmarks' repetitions.
struct Arguments {
  std::string jsonFile;
  std::vector<char*> forBenchmark;
  bool ok = true;
};

Arguments parseArguments(int argc, char** argv) {
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  Arguments arguments;
  arguments.forBenchmark = {argv[0], interleave};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], kJsonOption) != 0) {
      arguments.forBenchmark.push_back(argv[i]);
    } else if (i + 1 < argc) {
      arguments.jsonFile = argv[++i];
    } else {
      std::cerr << "zelk-bench: " << kJsonOption << " needs a file name\n";
      arguments.ok = false;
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
  zelk::bench::SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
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
