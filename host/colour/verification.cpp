/*
 * Turns the recorded measurements of jobs played from a chart into differences, figures and a
 * verdict. verifyJobs takes each job through jobDeltas, which compares every sensor with the chart
 * and the sensors with each other, and then through verifyJob, which summarises those differences
 * and has them judged. The differences are temporary, while the results keep a pointer to the job.
 * The drift comparison is one object shared by the whole run and sees the jobs in their given
 * order.
 */
#include "host/colour/verification.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "host/colour/drift.h"

namespace zelk::host::colour {
namespace {

std::vector<PatchDelta> sensorDeltas(const std::vector<RecordedValue>& measured,
                                     const Chart& chart,
                                     DeltaE formula) {
  std::vector<PatchDelta> deltas;
  deltas.reserve(measured.size());
  for (const RecordedValue& value : measured) {
    // A sensor may report a patch index beyond the chart's end; such a value has no reference and
    // gets no difference, so the result can be shorter than `measured`.
    if (value.patch < chart.patches.size()) {
      deltas.push_back({value.patch, deltaE(formula, chart.patches[value.patch].lab, value.lab)});
    }
  }
  return deltas;
}

// Per chart patch, the value that each sensor measured; null where it
// measured none.
using MeasuredByPatch = std::array<std::vector<const LabValue*>, kSensorCount>;

MeasuredByPatch measuredByPatch(const RecordedJob& job) {
  MeasuredByPatch measured;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    measured[sensor].assign(job.chart->patches.size(), nullptr);
    for (const RecordedValue& value : job.sensors[sensor]) {
      // The first value wins when a sensor measured a patch twice, whereas sensorDeltas keeps a
      // difference for each. The pointers lead into `job`, which must outlive the result.
      if (value.patch < measured[sensor].size() && measured[sensor][value.patch] == nullptr) {
        measured[sensor][value.patch] = &value.lab;
      }
    }
  }
  return measured;
}

std::optional<double> largestPairDifference(const MeasuredByPatch& measured,
                                            std::size_t patch,
                                            DeltaE formula) {
  std::array<const LabValue*, kSensorCount> values{};
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    values[sensor] = measured[sensor][patch];
    // One missing sensor drops the patch from the agreement, so every figure there rests on the
    // same set of sensors.
    if (values[sensor] == nullptr) {
      return std::nullopt;
    }
  }
  double largest = 0.0;
  for (int first = 0; first < kSensorCount; ++first) {
    for (int second = first + 1; second < kSensorCount; ++second) {
      largest = std::max(largest, deltaE(formula, *values[first], *values[second]));
      // With four sensors there are six pairs; an asymmetric formula gives another result when
      // reference and sample swap, so it takes twelve evaluations.
      if (!isSymmetric(formula)) {
        largest = std::max(largest, deltaE(formula, *values[second], *values[first]));
      }
    }
  }
  return largest;
}

std::vector<PatchDelta> agreementDeltas(const RecordedJob& job, DeltaE formula) {
  const MeasuredByPatch measured = measuredByPatch(job);
  std::vector<PatchDelta> deltas;
  deltas.reserve(job.chart->patches.size());
  for (std::size_t patch = 0; patch < job.chart->patches.size(); ++patch) {
    if (const auto largest = largestPairDifference(measured, patch, formula)) {
      deltas.push_back({static_cast<std::uint32_t>(patch), *largest});
    }
  }
  return deltas;
}

}  // namespace

JobVerification verifyJob(const RecordedJob& job,
                          const JobDeltas& deltas,
                          const VerifyOptions& options,
                          std::optional<JobDrift> drift) {
  JobVerification verification;
  verification.job = &job;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    verification.sensors[sensor] = summarize(deltas.sensors[sensor], options.tolerance);
  }
  verification.agreement = summarize(deltas.agreement, options.tolerance);
  verification.drift = std::move(drift);
  // This must come last, because judge reads the job pointer and the sensor and agreement figures
  // set above.
  verification.verdict = judge(verification, deltas, options.tolerances);
  return verification;
}

Statistics summarize(const std::vector<PatchDelta>& deltas, double tolerance) {
  Statistics statistics;
  statistics.patches = deltas.size();
  if (deltas.empty()) {
    return statistics;
  }
  std::vector<double> sorted;
  sorted.reserve(deltas.size());
  double sum = 0.0;
  // Starting from the first difference rather than from 0 makes maxPatch a patch that is really in
  // the set even if all differences are 0; the strict comparison below keeps the earliest of
  // equals.
  statistics.max = deltas.front().deltaE;
  statistics.maxPatch = deltas.front().patch;
  for (const PatchDelta& delta : deltas) {
    sum += delta.deltaE;
    sorted.push_back(delta.deltaE);
    if (delta.deltaE > statistics.max) {
      statistics.max = delta.deltaE;
      statistics.maxPatch = delta.patch;
    }
    statistics.over += delta.deltaE > tolerance ? 1 : 0;
  }
  // For 21 patches this is 2094 / 100 = 20, the ceiling of 19.95; for one patch it is 1, so rank -
  // 1 stays a valid index.
  const std::size_t rank = (95 * sorted.size() + 99) / 100;  // ceil(0.95 n), exactly
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(rank - 1),
                   sorted.end());
  statistics.mean = sum / static_cast<double>(sorted.size());
  statistics.p95 = sorted[rank - 1];
  return statistics;
}

std::string worstPatch(const RecordedJob& job, const Statistics& figures) {
  // Without this test an empty set would name patch 0, the default of maxPatch.
  return figures.patches == 0 ? std::string() : patchName(job, figures.maxPatch);
}

JobDeltas jobDeltas(const RecordedJob& job, DeltaE formula) {
  JobDeltas deltas;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    deltas.sensors[sensor] = sensorDeltas(job.sensors[sensor], *job.chart, formula);
  }
  deltas.agreement = agreementDeltas(job, formula);
  return deltas;
}

std::vector<JobVerification> verifyJobs(const std::vector<RecordedJob>& jobs,
                                        const VerifyOptions& options) {
  std::vector<JobVerification> verifications;
  DriftComparison drift(options.okJob, options.formula, options.tolerance);
  for (const RecordedJob& job : jobs) {
    if (job.chart) {
      verifications.push_back(
          verifyJob(job, jobDeltas(job, options.formula), options, drift.compare(job)));
    }
  }
  return verifications;
}

}  // namespace zelk::host::colour
