// Adding runs to a run history: an SQLite database file, created on first
// use, to which each run is added in one transaction, so that a run is
// either all there or not at all, and writers on other connections or in
// other processes wait for each other's lock.
#ifndef ZELK_HOST_COLOUR_HISTORY_HISTORY_WRITER_H_
#define ZELK_HOST_COLOUR_HISTORY_HISTORY_WRITER_H_

#include <string>

#include "host/colour/history/run_summary.h"
#include "host/status.h"

namespace zelk::host::colour::history {

// Whether appendRun could add a run to `path`, looked at without changing
// it: a file that is a run history of this schema, or no file yet in a
// folder that exists. The error names `path` and the problem.
Status checkAppendable(const std::string& path);

// Adds `run` to the history at `path` as a new run, creating the file and
// its tables when there are none. A file that is no run history of this
// schema is refused, unchanged. On any error nothing of the run is kept.
Status appendRun(const std::string& path, const RunSummary& run);

}  // namespace zelk::host::colour::history

#endif  // ZELK_HOST_COLOUR_HISTORY_HISTORY_WRITER_H_
