// Drift within a run: each job of a client compared with the client's OK job
// (the sheet that was signed off), sensor by sensor, by the run's colour
// difference, so that a press and its sensors are seen to stay where they
// were.
#ifndef ZELK_HOST_COLOUR_DRIFT_H_
#define ZELK_HOST_COLOUR_DRIFT_H_

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/chart.h"
#include "host/colour/delta_e.h"
#include "host/colour/recorder.h"
#include "host/colour/verification.h"

namespace zelk::host::colour {

// Compares the jobs of a run that were played from a chart with their
// client's OK job, one job at a time: job `okJob` of each client, or, without
// one, each client's first job played from a chart. Only jobs of the OK job's
// chart (the same patches, names and values) are compared, and only those
// from the OK job on: a client's earlier jobs come before the sheet that was
// signed off. Of every client it keeps only the OK job's measured values, so
// that its memory does not grow with the number of jobs, and clients whose
// OK jobs measured the same (the clients of one broadcast) share one copy.
// Used by one thread at a time, drift() by any; owned by whoever verifies the
// jobs.
class DriftComparison {
 public:
  // What an OK job measured: per sensor and chart patch, the value, nothing
  // where the sensor measured none.
  using Measured = std::array<std::vector<std::optional<LabValue>>, kSensorCount>;

  // A client's OK job; a value that shares the values it keeps.
  struct OkJob {
    int number = 0;
    std::shared_ptr<const Chart> chart;
    std::shared_ptr<const Measured> measured;
  };

  DriftComparison(std::optional<int> okJob, DeltaE formula, double tolerance);

  // `job`, played from a chart, against its client's OK job; nothing when
  // it is not compared. A client's jobs must come in the order of their
  // numbers: compare() is okJobOf(), then drift().
  std::optional<JobDrift> compare(const RecordedJob& job);

  // The OK job that `job`, played from a chart, is compared with, kept when
  // it is `job` itself; nothing when `job` is not compared. A client's jobs
  // must come in the order of their numbers.
  std::optional<OkJob> okJobOf(const RecordedJob& job);

  // `job` against `okJob` (of okJobOf()) by `formula`, patches above
  // `tolerance` counted. Reads nothing of a comparison: any thread may call
  // it, for several jobs at once.
  static JobDrift drift(const OkJob& okJob,
                        const RecordedJob& job,
                        DeltaE formula,
                        double tolerance);

  // The clients of the jobs compared so far none of whose jobs was compared
  // with an OK job, by name: with --ok-job, those that have no such job.
  std::vector<std::string> clientsWithoutOkJob() const;

 private:
  OkJob keep(const RecordedJob& job);

  std::optional<int> mOkJob;
  DeltaE mFormula;
  double mTolerance;
  std::map<std::string, OkJob> mClients;
  std::set<std::string> mSeen;                // the clients of every job given to compare()
  std::shared_ptr<const Measured> mLastKept;  // the values that the last OK job kept
};

// Whether two charts have the same patches: the same SAMPLE_IDs, SAMPLE_LOCs
// and values in the same order.
bool sameChart(const Chart& first, const Chart& second);

// The clients of `verifications` none of whose jobs was compared with an OK
// job: with --ok-job, those that have no such job played from a chart.
std::vector<std::string> clientsWithoutOkJob(const std::vector<JobVerification>& verifications);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_DRIFT_H_
