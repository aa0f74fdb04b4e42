// What the colour workflow does with each job of a run as it ends, so that
// a run keeps no job whole however many it plays: the job's records are
// written, a job played from a chart is verified and its patches go to the
// run history's results and the report's worst patches and swatches, and
// what the verification's output and the report read after the run is kept:
// each verified job's figures and verdict, without its measured values.
#ifndef ZELK_HOST_COLOUR_FINISHED_JOBS_H_
#define ZELK_HOST_COLOUR_FINISHED_JOBS_H_

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "host/colour/cgats_record.h"
#include "host/colour/drift.h"
#include "host/colour/history/run_history.h"
#include "host/colour/output_files.h"
#include "host/colour/recorder.h"
#include "host/colour/report.h"
#include "host/colour/verification.h"
#include "platform/support/mutex.h"
#include "platform/support/thread_annotations.h"

namespace zelk::host::colour {

// What is done with the jobs of a run; the objects named belong to the
// colour workflow and outlive the FinishedJobs that they are given to. A
// value.
struct FinishedJobsOptions {
  const VerifyOptions* verify = nullptr;
  // Whether jobs played from a chart are verified (and kept, and given to
  // the history).
  bool verifying = false;
  // Where records go (the folder that RecordFolder::begin made), with the
  // CREATED of every record; nowhere when not set.
  std::optional<std::filesystem::path> recordFolder;
  std::string created;
  OutputFiles* files = nullptr;
  // Where each verified job's results go; nowhere when null.
  history::RunHistory* history = nullptr;
  // What takes each verified job's values and differences (addValues());
  // nothing when null.
  SwatchReport* report = nullptr;
  // How many threads handle jobs; as many as suit the machine when 0.
  unsigned threads = 0;
  // What the verification shows of each verified job, from its figures
  // and its differences, made as the job ends (it may show every patch);
  // nothing when not set.
  std::function<std::string(const JobVerification&, const JobDeltas&)> shown;
};

// Jobs end on the module's active object (see Recorder), or on the
// program's main thread when the run is over, and wait in a short queue
// for the few threads of this object, which handle several jobs at once
// (the differences, the records' texts and the verification's text of a
// job are made outside any lock). A client's jobs are compared with its OK
// job in the order they ended, which is the order of their numbers: each
// waits for the client's job before it. The results are read on the main
// thread after finish(). Owned by the colour workflow. mQueueMutex guards
// the queue, mRecordsMutex the records, mDriftMutex the drift comparison,
// mReportMutex the report, and mMutex what is kept; the history takes
// several jobs at once.
class FinishedJobs final : public JobSink {
 public:
  explicit FinishedJobs(FinishedJobsOptions options);
  ~FinishedJobs() override;
  FinishedJobs(const FinishedJobs&) = delete;
  FinishedJobs& operator=(const FinishedJobs&) = delete;

  // Waits while the queue is full.
  void jobEnded(RecordedJob job) override;

  // Waits until every job that ended has been handled, and ends the
  // threads; no job may end afterwards.
  void finish();

  // After finish(): the verified jobs by client name, then job number,
  // without their measured values; they point into this object, which must
  // outlive them.
  std::vector<JobVerification> verifications() const;

  // After finish(): the clients of the verified jobs none of whose jobs was
  // compared with an OK job, by name.
  std::vector<std::string> clientsWithoutOkJob() const;

  // After finish(): the problems of writing the records; emptied.
  std::vector<std::string> takeRecordProblems();

  // After finish(): writes what `shown` made of each verified job, in the
  // order of verifications(); the error says why it could not be kept for
  // the end of the run. A failed write shows in `out`'s state.
  Status writeShown(std::ostream& out) const;

 private:
  // A verified job and where what `shown` made of it is kept.
  struct Verified {
    JobVerification verification;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
  };
  struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  // A job that ended, and its place among its client's jobs played from a
  // chart that are verified.
  struct Queued {
    RecordedJob job;
    std::size_t turn = 0;
  };

  void work();
  void handle(Queued queued);
  void writeRecords(const RecordedJob& job);
  // `job` against its client's OK job, once the client's jobs before it
  // (by `turn`) have been.
  std::optional<JobDrift> compareInTurn(const RecordedJob& job, std::size_t turn);
  // Keeps a verified job without its measured values, and what was shown
  // of it.
  void keep(RecordedJob job, JobVerification verification, const std::string& shown);
  // The verified jobs in order; they point into mJobs.
  std::vector<const Verified*> sorted() const REQUIRES(mMutex);
  // Keeps `text`: in memory up to kShownInMemory, all of it in a temporary
  // file beyond.
  void keepShown(Verified& verified, const std::string& text) REQUIRES(mMutex);
  void appendShown(const std::string& text) REQUIRES(mMutex);

  static constexpr std::size_t kShownInMemory = 4 * 1024 * 1024;

  const FinishedJobsOptions mOptions;
  const unsigned mThreadCount;

  qor::platform::support::Mutex mQueueMutex;
  std::condition_variable mQueueChanged;
  std::deque<Queued> mQueue GUARDED_BY(mQueueMutex);
  bool mClosed GUARDED_BY(mQueueMutex) = false;
  // Per client, how many of its jobs to verify have ended.
  std::map<std::string, std::size_t> mEnded GUARDED_BY(mQueueMutex);
  std::vector<std::thread> mThreads;  // touched only by the owner's thread

  // Made before the threads start; its texts() may be called by any
  // thread, its write() under mRecordsMutex.
  std::optional<RecordWriter> mRecords;
  qor::platform::support::Mutex mRecordsMutex;
  std::vector<std::string> mRecordProblems GUARDED_BY(mRecordsMutex);

  mutable qor::platform::support::Mutex mDriftMutex;
  std::condition_variable mDriftChanged;
  DriftComparison mDrift GUARDED_BY(mDriftMutex);
  // Per client, how many of its jobs have been compared.
  std::map<std::string, std::size_t> mCompared GUARDED_BY(mDriftMutex);

  qor::platform::support::Mutex mReportMutex;

  mutable qor::platform::support::Mutex mMutex;
  // The verified jobs, which their verifications point to; a deque keeps
  // them in place as it grows.
  std::deque<RecordedJob> mJobs GUARDED_BY(mMutex);
  std::vector<Verified> mVerified GUARDED_BY(mMutex);
  // What `shown` made, job after job: in memory, or once that is full in a
  // temporary file, removed when closed (null until then).
  std::string mShownText GUARDED_BY(mMutex);
  std::unique_ptr<std::FILE, FileCloser> mShown GUARDED_BY(mMutex);
  std::uint64_t mShownSize GUARDED_BY(mMutex) = 0;
  Status mShownProblem GUARDED_BY(mMutex);
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_FINISHED_JOBS_H_
