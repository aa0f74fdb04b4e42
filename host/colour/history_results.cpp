#include "host/colour/history_results.h"

namespace zelk::host::colour {
namespace {

// A sensor's differences are those of its measured patches that the chart
// has, in the order it measured them: walking both together pairs each
// difference with the value it was computed from.
std::vector<history::PatchResult> patchResults(const Chart& chart,
                                               const std::vector<RecordedValue>& measured,
                                               const std::vector<PatchDelta>& deltas) {
  std::vector<history::PatchResult> patches;
  patches.reserve(deltas.size());
  auto delta = deltas.begin();
  for (const RecordedValue& value : measured) {
    if (delta != deltas.end() && delta->patch == value.patch) {
      const Patch& patch = chart.patches[value.patch];
      patches.push_back({patch.id,
                         chart.hasLocations ? std::optional(patch.location) : std::nullopt,
                         delta->deltaE, value.lab});
      ++delta;
    }
  }
  return patches;
}

}  // namespace

std::vector<history::SensorResult> historyResults(const JobVerification& verification,
                                                  const JobDeltas& deltas,
                                                  const VerifyOptions& options) {
  std::vector<history::SensorResult> results;
  const RecordedJob& job = *verification.job;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    const Statistics& figures = verification.sensors[sensor];
    results.push_back({job.client, job.number, sensor + 1, job.chart->name,
                       optionName(options.formula), figures.mean, figures.max,
                       worstPatch(job, figures), figures.p95,
                       patchResults(*job.chart, job.sensors[sensor], deltas.sensors[sensor])});
  }
  return results;
}

}  // namespace zelk::host::colour
