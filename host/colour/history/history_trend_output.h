// Showing a run history's trends: a table per chart, formula and sensor for
// people, or JSON Lines for programs ("trend" per run, "growth" per sensor),
// each with whether the sensor's mean grew by more than a limit since its
// first run.
#ifndef ZELK_HOST_COLOUR_HISTORY_HISTORY_TREND_OUTPUT_H_
#define ZELK_HOST_COLOUR_HISTORY_HISTORY_TREND_OUTPUT_H_

#include <string>
#include <vector>

#include "host/colour/history/history_trend.h"

namespace zelk::host::colour::history {

// Whether the mean of `trend` grew by more than `maxGrowth` since its first
// run.
bool grewBeyond(const SensorTrend& trend, double maxGrowth);

std::string trendText(const std::vector<SensorTrend>& trends, double maxGrowth);

std::string trendJsonl(const std::vector<SensorTrend>& trends, double maxGrowth);

}  // namespace zelk::host::colour::history

#endif  // ZELK_HOST_COLOUR_HISTORY_HISTORY_TREND_OUTPUT_H_
