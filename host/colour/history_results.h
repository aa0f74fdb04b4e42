// What the run history keeps of verified jobs: per client, job and sensor
// the figures and each patch's difference and measured value.
#ifndef ZELK_HOST_COLOUR_HISTORY_RESULTS_H_
#define ZELK_HOST_COLOUR_HISTORY_RESULTS_H_

#include <vector>

#include "host/colour/history/run_summary.h"
#include "host/colour/verification.h"

namespace zelk::host::colour {

// The results of `verification`, verified with `options` from its job's
// differences `deltas`, sensor by sensor; each patch with its SAMPLE_ID
// and, where the chart has it, its SAMPLE_LOC.
std::vector<history::SensorResult> historyResults(const JobVerification& verification,
                                                  const JobDeltas& deltas,
                                                  const VerifyOptions& options);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_HISTORY_RESULTS_H_
