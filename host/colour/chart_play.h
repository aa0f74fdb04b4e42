// Turning a chart step into the engine messages that play it: the chart's
// patches in chart order, at most patches_per_message per message, each
// sensor's values being the chart's plus that sensor's deviation.
#ifndef ZELK_HOST_COLOUR_CHART_PLAY_H_
#define ZELK_HOST_COLOUR_CHART_PLAY_H_

#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

#include "host/chart.h"
#include "host/scenario.h"
#include "host/status.h"

namespace zelk::host::colour {

// The messages for `chart` as `step` asks for them: the first flagged first
// of job, the last flagged last of job (one message may be both). Throws
// ChartError (chart_error.h) naming the patch, sensor and value that cannot
// be encoded.
std::vector<IlsStep> planMessages(const Chart& chart, const ChartStep& step);

// Reads the chart file that `step` names (a relative path is relative to
// `scenarioFolder`) and plans its messages; the error says what is wrong
// with the file or the plan, its control characters escaped.
Result<std::shared_ptr<const ChartPlay>> loadChart(const ChartStep& step,
                                                   const std::filesystem::path& scenarioFolder);

// The same for a chart file whose text is `text`.
Result<std::shared_ptr<const ChartPlay>> loadChartText(const ChartStep& step,
                                                       std::string_view text);

// The scenario reader's chart loader (ReadOptions) for a scenario in
// `scenarioFolder`: loadChart.
ChartLoader chartLoader(std::filesystem::path scenarioFolder);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CHART_PLAY_H_
