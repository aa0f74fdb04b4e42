// What the run history keeps of verified jobs: per client, job and sensor
// the figures and each patch's difference and measured value.
#ifndef ZELK_HOST_COLOUR_HISTORY_RESULTS_H_
#define ZELK_HOST_COLOUR_HISTORY_RESULTS_H_

#include <string>
#include <vector>

#include "host/colour/history/run_summary.h"
#include "host/colour/verification.h"

namespace zelk::host::colour {

// The results of `verifications`, whose differences were computed with the
// formula `deltaE` ("2000" for CIEDE2000), in their order, sensor by sensor.
std::vector<history::SensorResult> historyResults(const std::vector<JobVerification>& verifications,
                                                  const std::string& deltaE);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_HISTORY_RESULTS_H_
