#include "host/colour/drift.h"

#include <algorithm>
#include <set>
#include <utility>

namespace zelk::host::colour {

DriftComparison::DriftComparison(std::optional<int> okJob, DeltaE formula, double tolerance)
    : mOkJob(okJob), mFormula(formula), mTolerance(tolerance) {}

std::optional<JobDrift> DriftComparison::compare(const RecordedJob& job) {
  auto found = mClients.find(job.client);
  if (found == mClients.end()) {
    if (mOkJob && job.number != *mOkJob) {
      return std::nullopt;
    }
    found = mClients.emplace(job.client, keep(job)).first;
  }
  const OkJob& okJob = found->second;
  if (!sameChart(*okJob.chart, *job.chart)) {
    return std::nullopt;
  }
  JobDrift drift;
  drift.okJob = okJob.number;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    drift.sensors[sensor] = sensorDrift(okJob, job, sensor);
  }
  return drift;
}

DriftComparison::OkJob DriftComparison::keep(const RecordedJob& job) {
  OkJob okJob{job.number, job.chart, {}};
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    auto& measured = okJob.measured[sensor];
    measured.resize(job.chart->patches.size());
    for (const RecordedValue& value : job.sensors[sensor]) {
      if (value.patch < measured.size() && !measured[value.patch]) {
        measured[value.patch] = value.lab;
      }
    }
  }
  return okJob;
}

// A patch that either job's sensor did not measure has no difference.
Statistics DriftComparison::sensorDrift(const OkJob& okJob,
                                        const RecordedJob& job,
                                        int sensor) const {
  const auto& reference = okJob.measured[sensor];
  std::vector<bool> seen(reference.size(), false);
  std::vector<PatchDelta> deltas;
  deltas.reserve(job.sensors[sensor].size());
  for (const RecordedValue& value : job.sensors[sensor]) {
    if (value.patch < reference.size() && reference[value.patch] && !seen[value.patch]) {
      seen[value.patch] = true;
      deltas.push_back({value.patch, deltaE(mFormula, *reference[value.patch], value.lab)});
    }
  }
  return summarize(deltas, mTolerance);
}

bool sameChart(const Chart& first, const Chart& second) {
  return &first == &second ||
         std::equal(first.patches.begin(), first.patches.end(), second.patches.begin(),
                    second.patches.end(), [](const Patch& one, const Patch& other) {
                      return one.id == other.id && one.location == other.location &&
                             one.lab.lightness == other.lab.lightness && one.lab.a == other.lab.a &&
                             one.lab.b == other.lab.b;
                    });
}

std::vector<std::string> clientsWithoutOkJob(const std::vector<JobVerification>& verifications) {
  std::set<std::string> compared;
  for (const JobVerification& verification : verifications) {
    if (verification.drift) {
      compared.insert(verification.job->client);
    }
  }
  std::vector<std::string> without;
  std::set<std::string> said;
  for (const JobVerification& verification : verifications) {
    const std::string& client = verification.job->client;
    if (compared.count(client) == 0 && said.insert(client).second) {
      without.push_back(client);
    }
  }
  return without;
}

}  // namespace zelk::host::colour
