/*
 * Measures how far a client's later sheets have moved from the one signed off. The client's OK job
 * is turned into a table of values per sensor and patch, and later jobs look their readings up in
 * it by patch index. Choosing the OK job changes the object's state and depends on the order of
 * calls, while the differences come from the arguments alone, which is why the two are separate
 * steps.
 */
#include "host/colour/drift.h"

#include <algorithm>
#include <set>
#include <utility>

namespace zelk::host::colour {

namespace {

// A patch that either job's sensor did not measure has no difference.
Statistics sensorDrift(const DriftComparison::Measured& okJob,
                       const RecordedJob& job,
                       int sensor,
                       DeltaE formula,
                       double tolerance) {
  const auto& reference = okJob[sensor];
  std::vector<bool> seen(reference.size(), false);
  std::vector<PatchDelta> deltas;
  deltas.reserve(job.sensors[sensor].size());
  for (const RecordedValue& value : job.sensors[sensor]) {
    // The first usable reading of a patch counts. In a chart of 5 patches, readings for patches 3,
    // 3 and 9 give one difference, from the first 3: the second is a repeat and 9 is out of range.
    if (value.patch < reference.size() && reference[value.patch] && !seen[value.patch]) {
      seen[value.patch] = true;
      const LabValue& before = *reference[value.patch];
      deltas.push_back({value.patch, deltaE(formula, before, value.lab)});
    }
  }
  return summarize(deltas, tolerance);
}

}  // namespace

DriftComparison::DriftComparison(std::optional<int> okJob, DeltaE formula, double tolerance)
    : mOkJob(okJob), mFormula(formula), mTolerance(tolerance) {}

std::optional<JobDrift> DriftComparison::compare(const RecordedJob& job) {
  const std::optional<OkJob> okJob = okJobOf(job);
  if (!okJob) {
    return std::nullopt;
  }
  return drift(*okJob, job, mFormula, mTolerance);
}

std::optional<DriftComparison::OkJob> DriftComparison::okJobOf(const RecordedJob& job) {
  // Noted before any return below, so that a client whose jobs are all turned away still shows up
  // in clientsWithoutOkJob().
  mSeen.insert(job.client);
  auto found = mClients.find(job.client);
  if (found == mClients.end()) {
    // With OK job 3, jobs 1 and 2 end here, job 3 is kept below and job 4 finds it. If no job 3
    // comes, job 4 ends here too.
    if (mOkJob && job.number != *mOkJob) {
      return std::nullopt;
    }
    found = mClients.emplace(job.client, keep(job)).first;
  }
  if (!sameChart(*found->second.chart, *job.chart)) {
    return std::nullopt;
  }
  return found->second;
}

JobDrift DriftComparison::drift(const OkJob& okJob,
                                const RecordedJob& job,
                                DeltaE formula,
                                double tolerance) {
  JobDrift drift;
  drift.okJob = okJob.number;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    drift.sensors[sensor] = sensorDrift(*okJob.measured, job, sensor, formula, tolerance);
  }
  return drift;
}

DriftComparison::OkJob DriftComparison::keep(const RecordedJob& job) {
  Measured measured;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    measured[sensor].resize(job.chart->patches.size());
    for (const RecordedValue& value : job.sensors[sensor]) {
      // The first reading wins, as in sensorDrift(), so that an OK job compared with itself
      // differs by 0 on each patch, even where a patch was read twice.
      if (value.patch < measured[sensor].size() && !measured[sensor][value.patch]) {
        measured[sensor][value.patch] = value.lab;
      }
    }
  }
  // Only the most recent table is looked at: OK jobs that measured X, X, Y, X make three tables,
  // not two.
  const bool asLast = mLastKept && *mLastKept == measured;
  if (!asLast) {
    mLastKept = std::make_shared<const Measured>(std::move(measured));
  }
  return {job.number, job.chart, mLastKept};
}

std::vector<std::string> DriftComparison::clientsWithoutOkJob() const {
  std::vector<std::string> without;
  for (const std::string& client : mSeen) {
    if (mClients.count(client) == 0) {
      without.push_back(client);
    }
  }
  return without;
}

bool sameChart(const Chart& first, const Chart& second) {
  // An OK job meets its own chart here, so the address settles it without a walk through the
  // patches. Otherwise charts of different lengths are unequal, and values must match exactly.
  return &first == &second ||
         std::equal(first.patches.begin(), first.patches.end(), second.patches.begin(),
                    second.patches.end(), [](const Patch& one, const Patch& other) {
                      return one.id == other.id && one.location == other.location &&
                             one.lab == other.lab;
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
    // The insertion into `said` succeeds once per client, so a client with several uncompared jobs
    // is listed once, where it first appears.
    if (compared.count(client) == 0 && said.insert(client).second) {
      without.push_back(client);
    }
  }
  return without;
}

}  // namespace zelk::host::colour
