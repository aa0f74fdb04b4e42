// Adding runs to a run history: an SQLite database file, created on first
// use, to which each run is added in one transaction, so that a run is
// either all there or not at all, and writers on other connections or in
// other processes wait for each other's lock.
#ifndef ZELK_HOST_COLOUR_HISTORY_HISTORY_WRITER_H_
#define ZELK_HOST_COLOUR_HISTORY_HISTORY_WRITER_H_

#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host/colour/history/run_summary.h"
#include "host/colour/history/sqlite_database.h"
#include "host/status.h"
#include "platform/support/mutex.h"
#include "platform/support/thread_annotations.h"

namespace zelk::host::colour::history {

// The results of a run while it runs: each sensor of each job, with its
// patches, goes into temporary database files of its own as the job ends,
// so that the memory of a run stays the same however many jobs it has,
// and the history's write lock is taken only once the run is over (by
// appendRun, which copies them in one transaction). Several threads may add
// at once, each to a part of its own: a file with its own connection, made
// when every part made so far is busy, up to kMaxParts (beyond, an add
// waits for a part). The files are in the system's folder for temporary
// files and removed with the object. Made by create(); owned by the code
// that adds to it. mMutex guards the parts.
class RunResults {
 public:
  // At most this many parts, each attached to the history's connection
  // while the run is copied (SQLite attaches 10 at most).
  static constexpr std::size_t kMaxParts = 8;

  static Result<std::unique_ptr<RunResults>> create();
  ~RunResults();
  RunResults(const RunResults&) = delete;
  RunResults& operator=(const RunResults&) = delete;

  // Keeps `result` and its patches (numbered from 1 in their order); any
  // thread may call it, several at once.
  Status add(const SensorResult& result);

  // The files of the parts, in the order they were made.
  std::vector<std::filesystem::path> files() const;

  // Ends the adding, once no add() is running: every result is in the
  // files, which no connection of this object holds open any more; the
  // error says why not all are.
  Status close();

 private:
  class Part;

  RunResults() = default;
  // A part that no add() is writing to, made if there is none and fewer
  // than kMaxParts are; it is the caller's until given back.
  Result<Part*> takePart();
  void giveBack(Part* part);

  mutable qor::platform::support::Mutex mMutex;
  std::condition_variable mGivenBack;
  std::vector<std::unique_ptr<Part>> mParts GUARDED_BY(mMutex);
  std::vector<Part*> mIdle GUARDED_BY(mMutex);
};

// Whether appendRun could add a run to `path`, looked at without changing
// it: a file that is a run history of this schema, or no file yet in a
// folder that exists. The error names `path` and the problem.
Status checkAppendable(const std::string& path);

// Adds `run` to the history at `path` as a new run, creating the file and
// its tables when there are none. A file that is no run history of this
// schema is refused, unchanged. On any error nothing of the run is kept.
// Its results are those of `results`, which is closed first (`run.results`
// is not read).
Status appendRun(const std::string& path, const RunSummary& run, RunResults& results);

// The same for a run whose results are all in `run.results`.
Status appendRun(const std::string& path, const RunSummary& run);

}  // namespace zelk::host::colour::history

#endif  // ZELK_HOST_COLOUR_HISTORY_HISTORY_WRITER_H_
