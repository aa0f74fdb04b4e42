#include "host/colour/verification.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string_view>

#include <lcms2.h>

namespace zelk::host::colour {
namespace {

cmsCIELab toLcms(const LabValue& lab) {
  return {lab.lightness, lab.a, lab.b};
}

std::vector<PatchDelta> sensorDeltas(const std::vector<Patch>& measured,
                                     const std::map<std::string_view, const Patch*>& reference) {
  std::vector<PatchDelta> deltas;
  deltas.reserve(measured.size());
  for (const Patch& patch : measured) {
    if (const auto found = reference.find(patch.id); found != reference.end()) {
      deltas.push_back({patch.id, deltaE2000(found->second->lab, patch.lab)});
    }
  }
  return deltas;
}

// The value that each sensor measured for each patch id.
using MeasuredById = std::array<std::map<std::string_view, LabValue>, kSensorCount>;

std::optional<double> largestPairDifference(const MeasuredById& measured, std::string_view id) {
  std::array<LabValue, kSensorCount> values;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    const auto found = measured[sensor].find(id);
    if (found == measured[sensor].end()) {
      return std::nullopt;
    }
    values[sensor] = found->second;
  }
  double largest = 0.0;
  for (int first = 0; first < kSensorCount; ++first) {
    for (int second = first + 1; second < kSensorCount; ++second) {
      largest = std::max(largest, deltaE2000(values[first], values[second]));
    }
  }
  return largest;
}

std::vector<PatchDelta> agreementDeltas(const RecordedJob& job) {
  MeasuredById measured;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    for (const Patch& patch : job.sensors[sensor]) {
      measured[sensor].emplace(patch.id, patch.lab);
    }
  }
  std::vector<PatchDelta> deltas;
  for (const Patch& patch : job.chart->patches) {
    if (const auto largest = largestPairDifference(measured, patch.id)) {
      deltas.push_back({patch.id, *largest});
    }
  }
  return deltas;
}

JobVerification verifyJob(const RecordedJob& job, double tolerance) {
  const JobDeltas deltas = jobDeltas(job);
  JobVerification verification;
  verification.job = &job;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    verification.sensors[sensor] = summarize(deltas.sensors[sensor], tolerance);
  }
  verification.agreement = summarize(deltas.agreement, tolerance);
  return verification;
}

}  // namespace

double deltaE2000(const LabValue& first, const LabValue& second) {
  const cmsCIELab a = toLcms(first);
  const cmsCIELab b = toLcms(second);
  return cmsCIE2000DeltaE(&a, &b, 1.0, 1.0, 1.0);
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
  for (const PatchDelta& delta : deltas) {
    sum += delta.deltaE;
    sorted.push_back(delta.deltaE);
    if (delta.deltaE > statistics.max || statistics.maxId.empty()) {
      statistics.max = delta.deltaE;
      statistics.maxId = delta.id;
    }
    statistics.over += delta.deltaE > tolerance ? 1 : 0;
  }
  std::sort(sorted.begin(), sorted.end());
  const std::size_t rank = (95 * sorted.size() + 99) / 100;  // ceil(0.95 n), exactly
  statistics.mean = sum / static_cast<double>(sorted.size());
  statistics.p95 = sorted[std::max<std::size_t>(rank, 1) - 1];
  return statistics;
}

JobDeltas jobDeltas(const RecordedJob& job) {
  std::map<std::string_view, const Patch*> reference;
  for (const Patch& patch : job.chart->patches) {
    reference.emplace(patch.id, &patch);
  }
  JobDeltas deltas;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    deltas.sensors[sensor] = sensorDeltas(job.sensors[sensor], reference);
  }
  deltas.agreement = agreementDeltas(job);
  return deltas;
}

std::vector<JobVerification> verifyJobs(const std::vector<RecordedJob>& jobs, double tolerance) {
  std::vector<JobVerification> verifications;
  for (const RecordedJob& job : jobs) {
    if (job.chart) {
      verifications.push_back(verifyJob(job, tolerance));
    }
  }
  return verifications;
}

bool exceeds(const std::vector<JobVerification>& verifications, double maxMean, double maxPeak) {
  for (const JobVerification& verification : verifications) {
    for (const Statistics& sensor : verification.sensors) {
      if (sensor.mean > maxMean || sensor.max > maxPeak) {
        return true;
      }
    }
  }
  return false;
}

}  // namespace zelk::host::colour
