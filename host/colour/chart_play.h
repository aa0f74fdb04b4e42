// Turning a chart step into the engine messages that play it: the chart's
// patches in chart order, at most patches_per_message per message, each
// sensor's values being the chart's plus that sensor's deviation.
#ifndef ZELK_HOST_COLOUR_CHART_PLAY_H_
#define ZELK_HOST_COLOUR_CHART_PLAY_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "chart.h"
#include "chart_step.h"
#include "scenario.h"

namespace zelk::host::colour {

// The chart and its messages; made before the scenario runs, then only
// read, so any thread may read it. Shared by the scenario's chart steps.
struct ChartPlay {
  std::shared_ptr<const Chart> chart;
  std::vector<IlsStep> messages;
};

// The messages for `chart` as `step` asks for them: the first flagged first
// of job, the last flagged last of job (one message may be both). Throws
// StepError naming the patch, sensor and value that cannot be encoded.
std::vector<IlsStep> planMessages(const Chart& chart, const ChartStep& step);

// Reads the chart file that `step` names (a relative path is relative to
// `scenarioFolder`) and plans its messages. Throws StepError with the
// problem.
std::shared_ptr<const ChartPlay> loadChart(const ChartStep& step,
                                           const std::filesystem::path& scenarioFolder);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CHART_PLAY_H_
