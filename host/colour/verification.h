// Verifying jobs played from a chart: a colour difference (delta_e.h) of
// each sensor's patches against the chart, and the agreement of the four
// sensors, summarised as colour people read it.
#ifndef ZELK_HOST_COLOUR_VERIFICATION_H_
#define ZELK_HOST_COLOUR_VERIFICATION_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/chart.h"
#include "host/colour/delta_e.h"
#include "host/colour/recorder.h"
#include "host/colour/verdict.h"

namespace zelk::host::colour {

// How jobs are verified: the colour difference, the tolerance that patches
// are counted and outlined above, the criteria that each job is held
// against, and the job of each client that its jobs are compared with for
// drift (DriftComparison), nothing for its first played from a chart. A
// value.
struct VerifyOptions {
  DeltaE formula = DeltaE::k2000;
  double tolerance = 2.0;
  Tolerances tolerances;
  std::optional<int> okJob;
};

// A difference of one chart patch (its index); a value.
struct PatchDelta {
  std::uint32_t patch = 0;
  double deltaE = 0.0;
};

// The 95th percentile is the nearest-rank one: the smallest difference that
// at least 95 % of the patches do not exceed (sorted ascending, the value at
// rank ceil(0.95 n)). `over` counts differences above the tolerance. With no
// patches every figure is 0. A value.
struct Statistics {
  std::size_t patches = 0;
  double mean = 0.0;
  double max = 0.0;
  std::uint32_t maxPatch = 0;  // the first patch of the differences with the maximum
  double p95 = 0.0;
  std::size_t over = 0;
};

Statistics summarize(const std::vector<PatchDelta>& deltas, double tolerance);

// How `figures` of `job` name the patch with the largest difference: its
// name (patchName), or nothing when there were no patches.
std::string worstPatch(const RecordedJob& job, const Statistics& figures);

// The differences of one job played from a chart, patch by patch: each
// sensor's against the chart, in the order the sensor measured them, and,
// per patch of the chart that all four sensors measured, in chart order, the
// largest difference between any two of them (both ways round for a formula
// that is not symmetric). A value, made for the few jobs that are shown
// patch by patch.
struct JobDeltas {
  std::array<std::vector<PatchDelta>, kSensorCount> sensors;
  std::vector<PatchDelta> agreement;
};

// `job`'s differences by `formula`; its chart must be set.
JobDeltas jobDeltas(const RecordedJob& job, DeltaE formula);

// How far a job drifted from its client's OK job: per sensor, the figures of
// each patch's difference from what the same sensor measured for the same
// patch in the OK job, the OK job's value being the reference. The OK job's
// own are all 0. A value.
struct JobDrift {
  int okJob = 0;  // the job compared with
  std::array<Statistics, kSensorCount> sensors;
};

// One job as one client received it, summarised: each sensor's figures, the
// agreement's, its drift when it was compared with an OK job, and the job's
// verdict. Small, so that a run of many jobs keeps them all; a value that
// points into the recorded jobs, which must outlive it.
struct JobVerification {
  const RecordedJob* job = nullptr;
  std::array<Statistics, kSensorCount> sensors;
  Statistics agreement;
  std::optional<JobDrift> drift;
  JobVerdict verdict;
};

// Whether the job of `verification` was compared with an OK job other than
// itself.
inline bool driftedFromOkJob(const JobVerification& verification) {
  return verification.drift && verification.drift->okJob != verification.job->number;
}

// Verifies `job`, played from a chart, from its differences (jobDeltas by
// `options.formula`) and its drift from its client's OK job (nothing when
// it was not compared). The result points to `job`.
JobVerification verifyJob(const RecordedJob& job,
                          const JobDeltas& deltas,
                          const VerifyOptions& options,
                          std::optional<JobDrift> drift);

// Verifies every job of `jobs` that was played from a chart, comparing each
// with its client's OK job as `options` says (DriftComparison). The result
// points into `jobs`; each job's differences are made and dropped in turn.
std::vector<JobVerification> verifyJobs(const std::vector<RecordedJob>& jobs,
                                        const VerifyOptions& options);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_VERIFICATION_H_
