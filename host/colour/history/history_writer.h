// Adding runs to a run history: an SQLite database file, created on first
// use, to which each run is added in one transaction, so that a run is
// either all there or not at all, and writers on other connections or in
// other processes wait for each other's lock.
#ifndef ZELK_HOST_COLOUR_HISTORY_HISTORY_WRITER_H_
#define ZELK_HOST_COLOUR_HISTORY_HISTORY_WRITER_H_

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "host/colour/history/run_summary.h"
#include "host/colour/history/sqlite_database.h"
#include "host/status.h"

namespace zelk::host::colour::history {

// The results of a run while it runs: each sensor of each job, with its
// patches, goes into a temporary database file of its own as the job ends,
// so that the memory of a run stays the same however many jobs it has,
// and the history's write lock is taken only once the run is over (by
// appendRun, which copies them in one transaction). The file is in the
// system's folder for temporary files and removed with the object. Made by
// create(); owned by the code that adds to it, which uses it on one thread
// at a time.
class RunResults {
 public:
  static Result<std::unique_ptr<RunResults>> create();
  ~RunResults();
  RunResults(const RunResults&) = delete;
  RunResults& operator=(const RunResults&) = delete;

  // Keeps `result` and its patches (numbered from 1 in their order).
  Status add(const SensorResult& result);

  const std::filesystem::path& file() const { return mFile; }

  // Ends the adding: every result is in the file, which no connection of
  // this object holds open any more; the error says why not all are.
  Status close();

 private:
  RunResults(std::filesystem::path file,
             Database database,
             Statement jobs,
             Statement patch,
             Statement patches);

  std::filesystem::path mFile;
  // Until closed: the connection and its inserts of a job, of a patch and
  // of many patches.
  std::optional<Database> mDatabase;
  std::optional<Statement> mJobs;
  std::optional<Statement> mPatch;
  std::optional<Statement> mPatches;
  std::optional<Transaction> mTransaction;  // holds mDatabase's results until closed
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
