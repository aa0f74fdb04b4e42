// Reading a run history back as trends: per chart, colour difference
// formula and sensor, each run's figures in the order the runs were added.
#ifndef ZELK_HOST_COLOUR_HISTORY_HISTORY_TREND_H_
#define ZELK_HOST_COLOUR_HISTORY_HISTORY_TREND_H_

#include <cstdint>
#include <string>
#include <vector>

#include "host/status.h"

namespace zelk::host::colour::history {

// One run's figures for one chart, formula and sensor, over all the jobs
// that its clients received of that chart: the mean over all their patches,
// the largest difference, and the largest of the jobs' 95th percentiles. A
// value.
struct TrendPoint {
  std::int64_t run = 0;
  std::string started;
  std::int64_t jobs = 0;
  std::int64_t patches = 0;
  double mean = 0.0;
  double max = 0.0;
  double p95 = 0.0;
};

// The runs of one chart, formula and sensor; a value.
struct SensorTrend {
  std::string chart;
  std::string deltaE;
  int sensor = 0;
  std::vector<TrendPoint> runs;  // at least one, oldest first

  // How much the mean grew from the first run to the last; negative when it
  // fell.
  double growth() const { return runs.back().mean - runs.front().mean; }
};

// Every trend of the history at `path`, ordered by chart, formula and
// sensor; the file is only read. An error, naming `path`, when it is
// missing, cannot be read or is no run history of this schema.
Result<std::vector<SensorTrend>> readTrends(const std::string& path);

}  // namespace zelk::host::colour::history

#endif  // ZELK_HOST_COLOUR_HISTORY_HISTORY_TREND_H_
