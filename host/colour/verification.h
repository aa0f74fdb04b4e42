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

// The differences of one job played from a chart, patch by patch: each
// sensor's against the chart, in the order the sensor measured them
// (patches whose SAMPLE_ID the chart does not have are left out), and, per
// patch of the chart that all four sensors measured, in chart order, the
// largest difference between any two of them. A value, made for the few
// jobs that are shown patch by patch.
struct JobDeltas {
  std::array<std::vector<PatchDelta>, kSensorCount> sensors;
  std::vector<PatchDelta> agreement;
};

// `job`'s differences; its chart must be set.
JobDeltas jobDeltas(const RecordedJob& job);

// One job as one client received it, summarised: each sensor's figures and
// the agreement's. Small, so that a run of many jobs keeps them all; a value
// that points into the recorded jobs, which must outlive it.
struct JobVerification {
  const RecordedJob* job = nullptr;
  std::array<Statistics, kSensorCount> sensors;
  Statistics agreement;
};

// Verifies every job of `jobs` that was played from a chart. The result
// points into `jobs`; each job's differences are made and dropped in turn.
std::vector<JobVerification> verifyJobs(const std::vector<RecordedJob>& jobs, double tolerance);

// Whether any sensor of any job has a mean above `maxMean` or a maximum
// above `maxPeak`.
bool exceeds(const std::vector<JobVerification>& verifications, double maxMean, double maxPeak);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_VERIFICATION_H_
