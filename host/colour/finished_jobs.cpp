/*
 * Takes ended jobs through a bounded queue to worker threads, which write records, verify, feed
 * the history and the report, and store a slimmed result. Each shared step has its own lock, held
 * for that step alone and never together with another of this class. Workers finish in no fixed
 * order, so drift waits for a per-client turn and the stored results are sorted when read. The
 * reading methods count on finish() having joined the workers.
 */
#include "host/colour/finished_jobs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

#include "host/colour/history_results.h"

namespace zelk::host::colour {
namespace {

bool earlier(const RecordedJob& first, const RecordedJob& second) {
  // Numbers compare as numbers: job 2 of client A comes before its job 10, and both before job 1
  // of client B.
  return first.client != second.client ? first.client < second.client
                                       : first.number < second.number;
}

// Lets the job's measured values go, memory and all.
void dropValues(RecordedJob& job) {
  for (std::vector<RecordedValue>& sensor : job.sensors) {
    std::vector<RecordedValue>().swap(sensor);
  }
}

// The threads that handle jobs: `asked`, or all the machine's cores but
// one, for the run itself, and at most eight (as many as the history
// writes side by side).
unsigned handlingThreads(unsigned asked) {
  // hardware_concurrency() may return 0 when the count is unknown; the lower bound then still
  // leaves one thread. 4 cores give 3 threads, 16 give 8.
  return asked != 0 ? asked : std::clamp(std::thread::hardware_concurrency(), 2u, 9u) - 1;
}

DriftComparison driftOf(const VerifyOptions* options) {
  // Without options the defaults stand in, because the drift comparison is a plain member and must
  // be built even when nothing is verified.
  const VerifyOptions none;
  const VerifyOptions& given = options != nullptr ? *options : none;
  return DriftComparison(given.okJob, given.formula, given.tolerance);
}

}  // namespace

FinishedJobs::FinishedJobs(FinishedJobsOptions options)
    : mOptions(std::move(options)),
      mThreadCount(handlingThreads(mOptions.threads)),
      mDrift(driftOf(mOptions.verify)) {
  if (mOptions.recordFolder) {
    mRecords.emplace(*mOptions.recordFolder, mOptions.created, *mOptions.files);
  }
  // The threads start last, since work() uses the members at once, the record writer among them.
  for (unsigned thread = mThreadCount; thread > 0; --thread) {
    mThreads.emplace_back([this] { work(); });
  }
}

FinishedJobs::~FinishedJobs() {
  finish();
}

void FinishedJobs::jobEnded(RecordedJob job) {
  qor::platform::support::MutexLock lock(mQueueMutex);
  // Jobs wait while each thread has one waiting: a run never gets far ahead
  // of what is handled.
  lock.wait(mQueueChanged,
            [this]() REQUIRES(mQueueMutex) { return mQueue.size() < mThreadCount || mClosed; });
  // This must stay the same condition as in handle(): a job that took a turn but never reached
  // compareInTurn() would leave the client's later jobs waiting forever.
  const bool verified = job.chart && mOptions.verifying;
  // The turn is taken under the same lock as the push, so turns follow the queue's order. If a
  // client's second of three jobs has no chart, the first and third get turns 0 and 1.
  const std::size_t turn = verified ? mEnded[job.client]++ : 0;
  mQueue.push_back({std::move(job), turn});
  // Workers and jobEnded() wait on the same condition variable, so waking just one thread could
  // pick one that cannot go on.
  mQueueChanged.notify_all();
}

void FinishedJobs::finish() {
  {
    qor::platform::support::MutexLock lock(mQueueMutex);
    mClosed = true;
    mQueueChanged.notify_all();
  }
  // The lock is released by now, as the workers need it to drain the queue. Clearing the list
  // afterwards makes a second call, such as the destructor's, harmless.
  for (std::thread& thread : mThreads) {
    thread.join();
  }
  mThreads.clear();
}

void FinishedJobs::work() {
  for (;;) {
    std::optional<Queued> job;
    {
      qor::platform::support::MutexLock lock(mQueueMutex);
      lock.wait(mQueueChanged,
                [this]() REQUIRES(mQueueMutex) { return !mQueue.empty() || mClosed; });
      // Closing alone does not end a worker: jobs still queued are handled first.
      if (mQueue.empty()) {
        return;
      }
      job.emplace(std::move(mQueue.front()));
      mQueue.pop_front();
      mQueueChanged.notify_all();
    }
    handle(std::move(*job));
  }
}

void FinishedJobs::handle(Queued queued) {
  RecordedJob& job = queued.job;
  writeRecords(job);
  if (!job.chart || !mOptions.verifying) {
    return;
  }
  // Worked out once and shared by the verification, the history, the report and the shown text,
  // all of which must be done before keep() drops the measured values.
  const JobDeltas deltas = jobDeltas(job, mOptions.verify->formula);
  const JobVerification verification =
      verifyJob(job, deltas, *mOptions.verify, compareInTurn(job, queued.turn));
  if (mOptions.history != nullptr) {
    for (const history::SensorResult& result :
         historyResults(verification, deltas, *mOptions.verify)) {
      // The history says its first problem when the run is added.
      static_cast<void>(mOptions.history->add(result));
    }
  }
  if (mOptions.report != nullptr) {
    qor::platform::support::MutexLock lock(mReportMutex);
    mOptions.report->addValues(verification, deltas);
  }
  const std::string shown = mOptions.shown ? mOptions.shown(verification, deltas) : std::string();
  keep(std::move(job), verification, shown);
}

// The jobs before it were taken from the queue before it, and wait for no
// later one: the client's earliest job waiting here always goes on. Only the
// choice of the OK job waits its turn; the differences are made after.
std::optional<JobDrift> FinishedJobs::compareInTurn(const RecordedJob& job, std::size_t turn) {
  std::optional<DriftComparison::OkJob> okJob;
  {
    qor::platform::support::MutexLock lock(mDriftMutex);
    lock.wait(mDriftChanged, [&]() REQUIRES(mDriftMutex) { return mCompared[job.client] == turn; });
    okJob = mDrift.okJobOf(job);
    // Counted even when there is no OK job, or the client's next job would never get its turn. All
    // waiters are woken because each waits for a different client or turn.
    ++mCompared[job.client];
    mDriftChanged.notify_all();
  }
  if (!okJob) {
    return std::nullopt;
  }
  return DriftComparison::drift(*okJob, job, mOptions.verify->formula, mOptions.verify->tolerance);
}

void FinishedJobs::writeRecords(const RecordedJob& job) {
  if (!mRecords) {
    return;
  }
  // The texts are made before the lock is taken, so that threads hold each other up only while
  // writing.
  const RecordWriter::Texts texts = std::as_const(*mRecords).texts(job);
  qor::platform::support::MutexLock lock(mRecordsMutex);
  std::vector<std::string> problems = mRecords->write(job, texts);
  std::move(problems.begin(), problems.end(), std::back_inserter(mRecordProblems));
}

void FinishedJobs::keep(RecordedJob job, JobVerification verification, const std::string& shown) {
  dropValues(job);
  qor::platform::support::MutexLock lock(mMutex);
  RecordedJob& kept = mJobs.emplace_back(std::move(job));
  // The job that handle() owns is gone when it returns, so the verification must point to the kept
  // one.
  verification.job = &kept;
  keepShown(mVerified.emplace_back(Verified{verification}), shown);
}

void FinishedJobs::keepShown(Verified& verified, const std::string& text) {
  if (!mOptions.shown || !mShownProblem.ok()) {
    return;
  }
  // Offsets count from the first text kept, and the file starts with what memory held, so they
  // stay valid after the move: texts of 100 and 50 bytes lie at 0 and 100 in either place.
  verified.offset = mShownSize;
  verified.size = text.size();
  mShownSize += text.size();
  if (!mShown && mShownText.size() + text.size() <= kShownInMemory) {
    mShownText += text;
    return;
  }
  if (!mShown) {
    mShown.reset(std::tmpfile());
    if (mShown) {
      appendShown(mShownText);
      std::string().swap(mShownText);
    }
  }
  // If no temporary file could be made, this call records the problem; later texts are then
  // skipped and writeShown() returns the error.
  appendShown(text);
}

void FinishedJobs::appendShown(const std::string& text) {
  if (!mShown || std::fwrite(text.data(), 1, text.size(), mShown.get()) != text.size()) {
    mShownProblem =
        Status::Error(std::string("cannot keep the verification for the end of the run: ") +
                      std::strerror(errno));
  }
}

std::vector<const FinishedJobs::Verified*> FinishedJobs::sorted() const {
  std::vector<const Verified*> order;
  order.reserve(mVerified.size());
  for (const Verified& verified : mVerified) {
    order.push_back(&verified);
  }
  // The pointers lead into mVerified, which may move its elements as it grows, so they are used
  // only while the lock is held.
  std::stable_sort(order.begin(), order.end(), [](const Verified* first, const Verified* second) {
    return earlier(*first->verification.job, *second->verification.job);
  });
  return order;
}

std::vector<JobVerification> FinishedJobs::verifications() const {
  qor::platform::support::MutexLock lock(mMutex);
  std::vector<JobVerification> verifications;
  for (const Verified* verified : sorted()) {
    verifications.push_back(verified->verification);
  }
  return verifications;
}

Status FinishedJobs::writeShown(std::ostream& out) const {
  qor::platform::support::MutexLock lock(mMutex);
  if (!mShownProblem.ok()) {
    return mShownProblem;
  }
  if (!mShown) {
    for (const Verified* verified : sorted()) {
      out.write(mShownText.data() + verified->offset, static_cast<std::streamsize>(verified->size));
    }
    return {};
  }
  // Buffered writes can fail as late as here, for instance on a full disk, so this is checked
  // before anything is read back.
  if (std::fflush(mShown.get()) != 0) {
    return Status::Error(std::string("cannot keep the verification for the end of the run: ") +
                         std::strerror(errno));
  }
  std::string buffer(64 * 1024, '\0');
  for (const Verified* verified : sorted()) {
    if (std::fseek(mShown.get(), static_cast<long>(verified->offset), SEEK_SET) != 0) {
      return Status::Error(std::string("cannot read the kept verification: ") +
                           std::strerror(errno));
    }
    // A text of 150000 bytes is copied in parts of 65536, 65536 and 18928. The loop also stops
    // once `out` has failed, which is not reported as an error here.
    for (std::uint64_t left = verified->size; left > 0 && out;) {
      const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
      if (std::fread(buffer.data(), 1, part, mShown.get()) != part) {
        return Status::Error("cannot read the kept verification: the temporary file is short");
      }
      out.write(buffer.data(), static_cast<std::streamsize>(part));
      left -= part;
    }
  }
  return {};
}

std::vector<std::string> FinishedJobs::clientsWithoutOkJob() const {
  qor::platform::support::MutexLock lock(mDriftMutex);
  return mDrift.clientsWithoutOkJob();
}

std::vector<std::string> FinishedJobs::takeRecordProblems() {
  qor::platform::support::MutexLock lock(mRecordsMutex);
  return std::exchange(mRecordProblems, {});
}

}  // namespace zelk::host::colour
