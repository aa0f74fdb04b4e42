// Collects, per client, the print jobs it received: each sensor's values in
// patch order, each with the chart patch it measures (or its position in
// the job when no chart was played), and how many invalid measurements were
// skipped.
#ifndef ZELK_HOST_COLOUR_RECORDER_H_
#define ZELK_HOST_COLOUR_RECORDER_H_

#include <array>
#include <cstdint>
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

// One value that a sensor measured: its L*a*b* and the patch it measures,
// the index of the chart's patch in a job played from a chart, its position
// in the job (from 0) otherwise. A value.
struct RecordedValue {
  LabValue lab;
  std::uint32_t patch = 0;
};

// One print job as one client received it; a value.
struct RecordedJob {
  std::string client;
  int number = 0;  // from 1, per client, in the order the jobs started
  // The chart played for the job; null for jobs of plain measurements.
  std::shared_ptr<const Chart> chart;
  std::array<std::vector<RecordedValue>, kSensorCount> sensors;
  int skipped = 0;  // invalid measurements ("data not ok")
};

// How records and reports name `patch` of `job`: the chart patch's name
// (Chart::patchName), or its position from 1 in a job of no chart.
std::string patchName(const RecordedJob& job, std::uint32_t patch);

// What is done with each job as it ends, so that a long run keeps none of
// them whole. Called by the recorder on the thread that delivered the job's
// last result (the module's active object), or after the run on the thread
// that takes the jobs; owned by whoever owns the recorder.
class JobSink {
 public:
  virtual ~JobSink() = default;

  // `job` ended: its last result came, or its client's next job began.
  virtual void jobEnded(RecordedJob job) = 0;
};

// A job starts with a result flagged first of job, or with the first result
// after a job's last one (or the client's first); it ends with a result
// flagged last of job. A job whose first result decodes a message of a
// chart play is a job of that chart. The module lists each sensor's values
// last patch first; the recorder puts them back in patch order, pairs each
// with its chart patch by the message's place in the chart, and leaves the
// message's padding out. Called by the run's clients on the module's active
// object; taken with takeJobs() after the run, on another thread. Owned by
// the host's main. mMutex guards every client's jobs.
class Recorder final : public RunObserver {
 public:
  // With a sink, each job goes to it as it ends (outside the recorder's
  // lock, in the order the jobs ended) and the recorder keeps only the jobs
  // still open; without one it keeps every job.
  explicit Recorder(JobSink* sink = nullptr) : mSink(sink) {}

  void received(const std::string& client,
                const qor::iface::morv::ILSMeasurementResult& result,
                const ChartPosition& position) override;

  // Every client's jobs that it holds (without a sink every job, with one
  // those that never ended), by client name, then job number, moved out:
  // the recorder holds none afterwards.
  std::vector<RecordedJob> takeJobs();

 private:
  struct ClientJobs {
    std::vector<RecordedJob> jobs;
    int started = 0;  // how many of the client's jobs have begun
    bool jobOpen = false;
  };

  // The job that a result of `client` belongs to; a job that this result
  // ends by beginning another goes to `ended`.
  RecordedJob& currentJob(const std::string& client,
                          ClientJobs& jobs,
                          bool first,
                          const ChartPosition& position,
                          std::vector<RecordedJob>& ended) REQUIRES(mMutex);
  // Moves the client's last job to `ended` when there is a sink.
  void endJob(ClientJobs& jobs, std::vector<RecordedJob>& ended) REQUIRES(mMutex);

  JobSink* const mSink;

  mutable qor::platform::support::Mutex mMutex;
  std::map<std::string, ClientJobs> mClients GUARDED_BY(mMutex);
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_RECORDER_H_
