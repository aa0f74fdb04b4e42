// Collects, per client, the print jobs it received: each sensor's values in
// patch order with the SAMPLE_ID of the chart patch they measure (or the
// patch's position in the job, 1 for the first, when no chart was played),
// and how many invalid measurements were skipped.
#ifndef ZELK_HOST_COLOUR_RECORDER_H_
#define ZELK_HOST_COLOUR_RECORDER_H_

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/chart.h"
#include "host/run_observer.h"
#include "host/scenario.h"
#include "platform/support/mutex.h"
#include "platform/support/thread_annotations.h"

namespace zelk::host::colour {

// One print job as one client received it; a value.
struct RecordedJob {
  std::string client;
  int number = 0;  // from 1, per client, in the order the jobs started
  // The chart played for the job; null for jobs of plain measurements.
  std::shared_ptr<const Chart> chart;
  std::array<std::vector<Patch>, kSensorCount> sensors;
  int skipped = 0;  // invalid measurements ("data not ok")
};

// A job starts with a result flagged first of job, or with the first result
// after a job's last one (or the client's first); it ends with a result
// flagged last of job. The module lists each sensor's values last patch
// first; the recorder puts them back in patch order. Shared by the run's
// clients (called on the module's active object) and the runner's thread;
// taken with takeJobs() after the run. Owned by the host's main. mMutex guards
// the chart being played and every client's jobs.
class Recorder final : public RunObserver {
 public:
  void chartStarts(std::shared_ptr<const Chart> chart) override;
  void chartEnds() override;
  void received(const std::string& client,
                const qor::iface::morv::ILSMeasurementResult& result) override;

  // Every client's jobs, by client name, then job number, moved out: the
  // recorder holds none afterwards.
  std::vector<RecordedJob> takeJobs();

 private:
  struct ClientJobs {
    std::vector<RecordedJob> jobs;
    bool jobOpen = false;
  };

  RecordedJob& currentJob(const std::string& client, ClientJobs& jobs, bool first) REQUIRES(mMutex);

  mutable qor::platform::support::Mutex mMutex;
  std::shared_ptr<const Chart> mPlaying GUARDED_BY(mMutex);
  std::map<std::string, ClientJobs> mClients GUARDED_BY(mMutex);
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_RECORDER_H_
