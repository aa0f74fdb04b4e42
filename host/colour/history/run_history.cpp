// The run history of a build with SQLite.
#include "host/colour/history/run_history.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "host/colour/history/history_trend.h"
#include "host/colour/history/history_trend_output.h"
#include "host/colour/history/history_writer.h"
#include "host/exit_status.h"
#include "platform/support/mutex.h"
#include "platform/support/thread_annotations.h"

namespace zelk::host::colour::history {
namespace {

// A sensor whose mean grew by more than this since its first run is
// flagged when no --max-growth is given: about one just noticeable
// difference.
constexpr double kDefaultMaxGrowth = 1.0;

constexpr char kHelp[] = R"(

Run history: --history FILE adds each run that completed, with its jobs played from a
chart and their patches, to an SQLite database (created on first use), in one
transaction; a file that is no zelk-host run history, or one of a newer schema, is
refused (exit status 2) and left as it is; exit status 1 when the run cannot be added.
Several hosts may write one file at once.
  zelk-host history FILE [--format jsonl] [--max-growth X]
      per chart and sensor, each run's mean, largest and 95th percentile colour
      difference; exit status 3 when a sensor's mean grew by more than X (default 1)
      since its first run, 2 when FILE is missing or no run history)";

// A finite number of at least 0; CLI11's own range checks let "nan" through.
std::string nonNegative(const std::string& text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool ok = error == std::errc{} && end == text.data() + text.size() &&
                  std::isfinite(value) && value >= 0.0;
  return ok ? std::string() : "must be a number of at least 0, not " + text;
}

// The options and the command as the command line gives them: filled while
// it is parsed, then read, on the program's main thread.
class SqliteRunHistory final : public RunHistory {
 public:
  void addOptions(CLI::App& app) override;
  std::string help() const override { return kHelp; }
  bool wanted() const override { return !mFile.empty(); }
  Status check() const override;
  Result<std::vector<SensorTrend>> earlierRuns() const override;
  Status add(const SensorResult& result) override;
  Status append(const RunSummary& run) override;
  std::optional<int> runCommand(bool jsonl, std::ostream& out, std::ostream& errors) override;

 private:
  std::string mFile;  // of --history
  CLI::App* mCommand = nullptr;
  std::string mCommandFile;
  double mMaxGrowth = kDefaultMaxGrowth;
  // What add() kept, made by its first call; the first problem of add(),
  // which append() says. add() runs on the threads that handle jobs,
  // append() once they are done.
  qor::platform::support::Mutex mMutex;
  std::unique_ptr<RunResults> mResults GUARDED_BY(mMutex);
  Status mAddProblem GUARDED_BY(mMutex);
};

void SqliteRunHistory::addOptions(CLI::App& app) {
  app.add_option("--history", mFile,
                 "Add the run to this run history, an SQLite database (created on first use); "
                 "`zelk-host history FILE` shows the trend");
  mCommand = app.add_subcommand(
      "history",
      "Show a run history's trend per chart and sensor (a scenario file of this name is "
      "./history)");
  mCommand->add_option("FILE", mCommandFile, "The run history")->required();
  mCommand
      ->add_option("--max-growth", mMaxGrowth,
                   "Exit status 3 when a sensor's mean colour difference grew by more than "
                   "this since its first run")
      ->check(nonNegative)
      ->capture_default_str();
  // --format, given before or after the command, is the program's own.
  mCommand->fallthrough();
}

Status SqliteRunHistory::check() const {
  if (!wanted()) {
    return {};
  }
  const Status usable = checkAppendable(mFile);
  return usable.ok() ? usable : Status::Error("--history: " + usable.message());
}

Result<std::vector<SensorTrend>> SqliteRunHistory::earlierRuns() const {
  std::error_code error;
  if (!std::filesystem::exists(mFile, error)) {
    return std::vector<SensorTrend>();
  }
  return readTrends(mFile);
}

Status SqliteRunHistory::add(const SensorResult& result) {
  RunResults* results = nullptr;
  {
    qor::platform::support::MutexLock lock(mMutex);
    if (!mAddProblem.ok()) {
      return mAddProblem;
    }
    if (!mResults) {
      auto made = RunResults::create();
      if (!made.ok()) {
        mAddProblem = Status::Error("--history: " + made.status().message());
        return mAddProblem;
      }
      mResults = std::move(made.value());
    }
    results = mResults.get();
  }
  // Outside the lock: the results take several adds at once.
  const Status added = results->add(result);
  if (added.ok()) {
    return added;
  }
  qor::platform::support::MutexLock lock(mMutex);
  if (mAddProblem.ok()) {
    mAddProblem = Status::Error("--history: cannot keep the run's results: " + added.message());
  }
  return mAddProblem;
}

Status SqliteRunHistory::append(const RunSummary& run) {
  for (const SensorResult& result : run.results) {
    static_cast<void>(add(result));
  }
  qor::platform::support::MutexLock lock(mMutex);
  if (!mAddProblem.ok()) {
    return mAddProblem;
  }
  if (!mResults) {
    return Status::Error("--history: no job was played from a chart; nothing was added to " +
                         mFile);
  }
  const Status appended = appendRun(mFile, run, *mResults);
  mResults.reset();
  return appended.ok() ? appended : Status::Error("--history: " + appended.message());
}

std::optional<int> SqliteRunHistory::runCommand(bool jsonl,
                                                std::ostream& out,
                                                std::ostream& errors) {
  if (mCommand == nullptr || !mCommand->parsed()) {
    return std::nullopt;
  }
  const auto trends = readTrends(mCommandFile);
  if (!trends.ok()) {
    sayError(errors, trends.status().message());
    return kExitUsage;
  }
  out << (jsonl ? trendJsonl(trends.value(), mMaxGrowth) : trendText(trends.value(), mMaxGrowth));
  if (!out.flush()) {
    sayError(errors, "cannot write the output");
    return kExitFailure;
  }
  const bool grew =
      std::any_of(trends.value().begin(), trends.value().end(),
                  [this](const SensorTrend& trend) { return grewBeyond(trend, mMaxGrowth); });
  return grew ? kExitToleranceExceeded : kExitSuccess;
}

}  // namespace

std::unique_ptr<RunHistory> makeRunHistory() {
  return std::make_unique<SqliteRunHistory>();
}

}  // namespace zelk::host::colour::history
