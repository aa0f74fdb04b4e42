// Turning a chart step into the engine messages that play it: the chart's
// patches in chart order, in messages of the sizes that the engine sends,
// each sensor's values being the chart's plus that sensor's deviation, or
// what a model of the sensors makes of them.
#ifndef ZELK_HOST_COLOUR_CHART_PLAY_H_
#define ZELK_HOST_COLOUR_CHART_PLAY_H_

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "host/chart.h"
#include "host/scenario.h"
#include "host/status.h"

namespace zelk::host::colour {

// The sizes of the messages that play `patches` patches (at least one),
// each one of kMessageSizes: they add up to the least count of at least
// `patches` that such sizes reach (every count from 16 on that a sum of
// them reaches, else the next that one does, 16 for fewer patches), with as
// many messages of the `preferred` size as that count allows, then as few
// messages as may be. The preferred ones come first, then the others by
// size, largest first; the padding, the sizes' sum less `patches`, falls in
// the last message, which keeps at least one patch of its own.
std::vector<int> messageSizes(std::size_t patches, int preferred);

// What each sensor reports for each patch of a chart, in chart order.
using SensorReadings = std::array<std::vector<LabValue>, kSensorCount>;

// Makes the readings of one chart job as its chart is loaded, for
// `step` and its `chart`; throws ChartError naming what cannot be read.
using ReadingsModel = std::function<SensorReadings(const Chart& chart, const ChartStep& step)>;

// The play of `chart` as `step` asks for it: messages of messageSizes(), the
// first flagged first of job, the last flagged last of job (one message may
// be both), the padding repeating the last message's own patches (patchAt).
// Each sensor reports `readings` where given (a value per patch and sensor),
// else the chart value plus the step's deviation. Throws ChartError
// (chart_error.h) naming the patch, sensor and value that cannot be encoded.
ChartPlay planPlay(std::shared_ptr<const Chart> chart,
                   const ChartStep& step,
                   const SensorReadings* readings = nullptr);

// Reads the chart file that `step` names (a relative path is relative to
// `scenarioFolder`) and plans its play with what `readings` (where given)
// makes of it; the error says what is wrong with the file or the plan, its
// control characters escaped.
Result<std::shared_ptr<const ChartPlay>> loadChart(const ChartStep& step,
                                                   const std::filesystem::path& scenarioFolder,
                                                   const ReadingsModel& readings = {});

// The same for a chart file whose text is `text`.
Result<std::shared_ptr<const ChartPlay>> loadChartText(const ChartStep& step,
                                                       std::string_view text);

// Makes a readings model for the chart jobs of one run, from its first job
// on: each model it makes gives the same readings, job after job.
using ReadingsModels = std::function<ReadingsModel()>;

// The scenario reader's chart loader (ReadOptions) for a scenario in
// `scenarioFolder`: loadChart, with the readings of a model of `models`
// (where given), whose plays make their messages when played (ChartPlay's
// plan), so that a scenario holds the messages of no job but the one being
// played: the messages are made and checked as the chart is loaded, then
// dropped, and made again from a model of their own, job after job, when
// played. Steps whose chart files have the same name and text share one
// chart.
ChartLoader chartLoader(std::filesystem::path scenarioFolder, ReadingsModels models = {});

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CHART_PLAY_H_
