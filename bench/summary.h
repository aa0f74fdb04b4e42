// The benchmark run's one table: each figure's minimum, median and maximum
// over its repetitions, beside the same of what it is compared with in the
// same run, the ratios of the two repetition by repetition, and the goal.
#ifndef ZELK_BENCH_SUMMARY_H_
#define ZELK_BENCH_SUMMARY_H_

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace zelk::bench {

// What a figure must reach: a bound on the median ratio of the measured
// side to its comparison, or, for a figure without comparison, on the
// median of the measured value.
struct Goal {
  enum class Kind { kNone, kAtLeast, kAtMost };
  Kind kind = Kind::kNone;
  double bound = 0;
};

// One row of the table: the counter `counter` of benchmark `measured`
// against the same counter of benchmark `comparedWith` (empty: none). The
// table shows counter values divided by `scale`, in `unit`. Each repetition
// of the measured side is compared with the same repetition of the other
// side, or with the other side's lowest value of all repetitions.
struct Comparison {
  enum class Against { kSameRepetition, kFastest };
  std::string figure;
  std::string counter;
  std::string unit;
  double scale = 1;
  std::string measured;
  std::string comparedWith;
  Goal goal;
  Against against = Against::kSameRepetition;
};

// Adds a row; benchmark files call it while registering their benchmarks.
void addComparison(Comparison comparison);

// The lowest, middle and highest of a set of values.
struct Spread {
  double min;
  double median;
  double max;
};

// Collects every repetition's counters while the benchmarks run, and writes
// a dot to standard error per finished benchmark. Used on the main thread;
// one reporter serves every pass of a run.
class SummaryReporter final : public benchmark::BenchmarkReporter {
 public:
  bool ReportContext(const Context& context) override;
  void ReportRuns(const std::vector<Run>& runs) override;

  // The table of the rows whose benchmarks ran, as text and as JSON.
  void printTable(std::ostream& out) const;
  nlohmann::json toJson() const;

 private:
  struct Row {
    const Comparison* comparison;
    Spread measured;
    Spread comparedWith;  // NaN without comparison.
    Spread ratio;         // NaN without comparison.
    bool met;
    std::size_t repetitions;
  };

  std::vector<Row> rows() const;
  const std::vector<double>* values(const std::string& benchmark, const std::string& counter) const;
  bool makeRow(const Comparison& comparison, Row& row) const;

  int mCores = 0;
  // Benchmark name, then counter name: one value per repetition.
  std::map<std::string, std::map<std::string, std::vector<double>>> mValues;
};

}  // namespace zelk::bench

#endif  // ZELK_BENCH_SUMMARY_H_
