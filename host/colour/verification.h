// Verifying jobs played from a chart: CIEDE2000 (kL = kC = kH = 1, Little
// CMS) of each sensor's patches against the chart, and the agreement of the
// four sensors, summarised as colour people read it.
#ifndef ZELK_HOST_COLOUR_VERIFICATION_H_
#define ZELK_HOST_COLOUR_VERIFICATION_H_

#include <array>
#include <string>
#include <vector>

#include "host/chart.h"
#include "host/colour/recorder.h"

namespace zelk::host::colour {

// CIEDE2000 between two L*a*b* values, kL = kC = kH = 1.
double deltaE2000(const LabValue& first, const LabValue& second);

// A difference of one patch; a value.
struct PatchDelta {
  std::string id;
  double deltaE = 0.0;
};

// The 95th percentile is the nearest-rank one: the smallest difference that
// at least 95 % of the patches do not exceed (sorted ascending, the value at
// rank ceil(0.95 n)). `over` counts differences above the tolerance. With no
// patches every figure is 0 and maxId is empty. A value.
struct Statistics {
  std::size_t patches = 0;
  double mean = 0.0;
  double max = 0.0;
  std::string maxId;  // the first patch, in chart order, with the maximum
  double p95 = 0.0;
  std::size_t over = 0;
};

Statistics summarize(const std::vector<PatchDelta>& deltas, double tolerance);

// One sensor's differences and their summary; a value.
struct SensorVerification {
  std::vector<PatchDelta> deltas;  // in the order the sensor measured them
  Statistics statistics;
};

// One job as one client received it. Per patch of the chart that all four
// sensors measured, agreement holds the largest difference between any two
// of them. A value that points into the recorded jobs, which must outlive
// it.
struct JobVerification {
  const RecordedJob* job = nullptr;
  std::array<SensorVerification, kSensorCount> sensors;
  std::vector<PatchDelta> agreementDeltas;
  Statistics agreement;
};

// Verifies every job of `jobs` that was played from a chart; measured
// patches whose SAMPLE_ID the chart does not have are left out. The result
// points into `jobs`.
std::vector<JobVerification> verifyJobs(const std::vector<RecordedJob>& jobs, double tolerance);

// Whether any sensor of any job has a mean above `maxMean` or a maximum
// above `maxPeak`.
bool exceeds(const std::vector<JobVerification>& verifications, double maxMean, double maxPeak);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_VERIFICATION_H_
