#include "host/colour/history/history_writer.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/colour/history/history_schema.h"
#include "host/colour/history/sqlite_database.h"

namespace zelk::host::colour::history {
namespace {

// The tables of a run's results before it goes into the history: those of
// the history without the run, and without keys, for adding them fast.
constexpr char kCreateResults[] = R"sql(
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
CREATE TABLE jobs (client TEXT, job INTEGER, sensor INTEGER, chart TEXT, delta_e TEXT,
                   patches INTEGER, mean REAL, max REAL, max_id TEXT, p95 REAL);
CREATE TABLE patches (client TEXT, job INTEGER, sensor INTEGER, position INTEGER,
                      sample_id TEXT, sample_loc TEXT, delta_e REAL, lab_l REAL, lab_a REAL,
                      lab_b REAL);
)sql";

// The columns of a row of the results' patches, and the rows that one
// insert of many adds.
constexpr std::size_t kPatchColumns = 10;
constexpr std::size_t kPatchRowsPerInsert = 32;

// An insert of `rows` rows into the results' patches.
std::string patchInsert(std::size_t rows) {
  std::string row = "(?";
  for (std::size_t column = 1; column < kPatchColumns; ++column) {
    row += ", ?";
  }
  row += ")";
  std::string sql = "INSERT INTO patches VALUES " + row;
  for (std::size_t more = 1; more < rows; ++more) {
    sql += ", " + row;
  }
  return sql;
}

// A new empty file for a run's results in the folder for temporary files.
Result<std::filesystem::path> temporaryFile() {
  std::error_code error;
  const std::filesystem::path folder = std::filesystem::temp_directory_path(error);
  if (error) {
    return Status::Error("no folder for temporary files: " + error.message());
  }
  std::string name = (folder / "zelk-host-run-XXXXXX").string();
  const int descriptor = mkstemp(name.data());
  if (descriptor < 0) {
    return Status::Error("cannot create a temporary file in " + folder.string() + ": " +
                         std::strerror(errno));
  }
  ::close(descriptor);
  return std::filesystem::path(name);
}

// The charts of the run's results in the order of client, job and sensor,
// each the first time it comes, one per line.
Result<std::string> chartsOf(Database& database) {
  auto statement = database.prepare("SELECT chart FROM results.jobs ORDER BY client, job, sensor");
  if (!statement.ok()) {
    return statement.status();
  }
  std::vector<std::string> charts;
  for (;;) {
    const Result<bool> row = statement.value().step();
    if (!row.ok()) {
      return row.status();
    }
    if (!row.value()) {
      break;
    }
    std::string chart = statement.value().text(0);
    if (std::find(charts.begin(), charts.end(), chart) == charts.end()) {
      charts.push_back(std::move(chart));
    }
  }
  std::string text;
  for (const std::string& chart : charts) {
    text += (text.empty() ? "" : "\n") + chart;
  }
  return text;
}

// The arguments as a JSON array; bytes that are not UTF-8 become U+FFFD.
std::string optionsOf(const RunSummary& run) {
  return nlohmann::json(run.arguments)
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::int64_t> insertRun(Database& database, const RunSummary& run) {
  const auto charts = chartsOf(database);
  if (!charts.ok()) {
    return charts.status();
  }
  auto statement = database.prepare(
      "INSERT INTO runs (started, chart, host_version, module_version, options) "
      "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
  if (!statement.ok()) {
    return statement.status();
  }
  Statement& insert = statement.value();
  insert.bind(1, run.started);
  insert.bind(2, charts.value());
  insert.bind(3, run.hostVersion);
  insert.bind(4, run.moduleVersion);
  insert.bind(5, optionsOf(run));
  const Result<bool> row = insert.step();
  if (!row.ok()) {
    return row.status();
  }
  const std::int64_t id = insert.integer(0);
  const Result<bool> done = insert.step();
  return done.ok() ? Result<std::int64_t>(id) : done.status();
}

// Runs `sql`, whose ?1 is the run's id.
Status copyResults(Database& database, std::int64_t run, const char* sql) {
  auto statement = database.prepare(sql);
  if (!statement.ok()) {
    return statement.status();
  }
  statement.value().bind(1, run);
  return statement.value().run();
}

// Copies the results of the attached database `results` into the history
// as those of a new run.
Status insertResults(Database& database, const RunSummary& run) {
  const auto id = insertRun(database, run);
  if (!id.ok()) {
    return id.status();
  }
  const Status jobs = copyResults(
      database, id.value(),
      "INSERT INTO main.jobs (run, client, job, sensor, chart, delta_e, patches, mean, max, "
      "max_id, p95) SELECT ?1, client, job, sensor, chart, delta_e, patches, mean, max, max_id, "
      "p95 FROM results.jobs");
  return jobs.ok() ? copyResults(database, id.value(),
                                 "INSERT INTO main.patches (run, client, job, sensor, position, "
                                 "sample_id, sample_loc, delta_e, lab_l, lab_a, lab_b) SELECT ?1, "
                                 "client, job, sensor, position, sample_id, sample_loc, delta_e, "
                                 "lab_l, lab_a, lab_b FROM results.patches")
                   : jobs;
}

Status attachResults(Database& database, const RunResults& results) {
  auto attach = database.prepare("ATTACH DATABASE ?1 AS results");
  if (!attach.ok()) {
    return attach.status();
  }
  attach.value().bind(1, results.file().string());
  return attach.value().run();
}

// The key that a result's row and its patches' rows begin with, from
// parameter `first` on.
void bindResultKey(Statement& statement, int first, const SensorResult& result) {
  statement.bindLasting(first, result.client);
  statement.bind(first + 1, std::int64_t{result.job});
  statement.bind(first + 2, std::int64_t{result.sensor});
}

// Binds the patch at `position` (from 1) of `result` as the row that
// begins at parameter `first` of an insert into patches.
void bindPatch(Statement& statement, int first, const SensorResult& result, std::size_t position) {
  const PatchResult& patch = result.patches[position - 1];
  bindResultKey(statement, first, result);
  statement.bind(first + 3, static_cast<std::int64_t>(position));
  statement.bindLasting(first + 4, patch.id);
  statement.bindLasting(first + 5, patch.location);
  statement.bind(first + 6, patch.deltaE);
  statement.bind(first + 7, patch.measured.lightness);
  statement.bind(first + 8, patch.measured.a);
  statement.bind(first + 9, patch.measured.b);
}

// The patches of `result` go in kPatchRowsPerInsert rows to an insert
// (`patches`), the rest one at a time (`patch`): a statement per row would
// take twice as long.
Status insertPatches(Statement& patch, Statement& patches, const SensorResult& result) {
  std::size_t position = 1;
  const std::size_t count = result.patches.size();
  for (; count - (position - 1) >= kPatchRowsPerInsert; position += kPatchRowsPerInsert) {
    for (std::size_t row = 0; row < kPatchRowsPerInsert; ++row) {
      bindPatch(patches, static_cast<int>(row * kPatchColumns) + 1, result, position + row);
    }
    if (const Status inserted = patches.run(); !inserted.ok()) {
      return inserted;
    }
  }
  for (; position <= count; ++position) {
    bindPatch(patch, 1, result, position);
    if (const Status inserted = patch.run(); !inserted.ok()) {
      return inserted;
    }
  }
  return {};
}

}  // namespace

Status checkAppendable(const std::string& path) {
  std::error_code error;
  const std::filesystem::path file(path);
  if (!std::filesystem::exists(file, error)) {
    const std::filesystem::path folder = file.has_parent_path() ? file.parent_path() : ".";
    return std::filesystem::is_directory(folder, error)
               ? Status()
               : Status::Error("cannot create " + path + ": there is no folder " + folder.string());
  }
  auto database = Database::open(path, Database::Mode::kExisting, kBusyTimeout);
  if (!database.ok()) {
    return Status::Error("cannot open " + path + ": " + database.status().message());
  }
  return beginChecked(database.value(), Transaction::Kind::kRead, path).status();
}

Result<std::unique_ptr<RunResults>> RunResults::create() {
  const auto file = temporaryFile();
  if (!file.ok()) {
    return file.status();
  }
  auto database = Database::open(file.value().string(), Database::Mode::kExisting, kBusyTimeout);
  Status made = database.ok() ? database.value().execute(kCreateResults) : database.status();
  auto jobs = made.ok() ? database.value().prepare(
                              "INSERT INTO jobs VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)")
                        : Result<Statement>(made);
  auto patch = jobs.ok() ? database.value().prepare(patchInsert(1).c_str())
                         : Result<Statement>(jobs.status());
  auto patches = patch.ok() ? database.value().prepare(patchInsert(kPatchRowsPerInsert).c_str())
                            : Result<Statement>(patch.status());
  if (!patches.ok()) {
    std::error_code ignored;
    std::filesystem::remove(file.value(), ignored);
    return Status::Error("cannot keep the run's results in " + file.value().string() + ": " +
                         patches.status().message());
  }
  std::unique_ptr<RunResults> results(
      new RunResults(file.value(), std::move(database.value()), std::move(jobs.value()),
                     std::move(patch.value()), std::move(patches.value())));
  // One transaction for all the results: the file is written as SQLite's
  // cache fills, not at every job.
  auto transaction = Transaction::begin(*results->mDatabase, Transaction::Kind::kWrite);
  if (!transaction.ok()) {
    return Status::Error("cannot keep the run's results in " + file.value().string() + ": " +
                         transaction.status().message());
  }
  results->mTransaction.emplace(std::move(transaction.value()));
  return results;
}

RunResults::RunResults(std::filesystem::path file,
                       Database database,
                       Statement jobs,
                       Statement patch,
                       Statement patches)
    : mFile(std::move(file)),
      mDatabase(std::move(database)),
      mJobs(std::move(jobs)),
      mPatch(std::move(patch)),
      mPatches(std::move(patches)) {}

RunResults::~RunResults() {
  static_cast<void>(close());
  std::error_code ignored;
  std::filesystem::remove(mFile, ignored);
}

Status RunResults::add(const SensorResult& result) {
  if (!mTransaction) {
    return Status::Error("the run's results are closed");
  }
  bindResultKey(*mJobs, 1, result);
  mJobs->bind(4, result.chart);
  mJobs->bind(5, result.deltaE);
  mJobs->bind(6, static_cast<std::int64_t>(result.patches.size()));
  mJobs->bind(7, result.mean);
  mJobs->bind(8, result.max);
  mJobs->bind(9, result.maxId);
  mJobs->bind(10, result.p95);
  Status added = mJobs->run();
  added = added.ok() ? insertPatches(*mPatch, *mPatches, result) : added;
  return added;
}

Status RunResults::close() {
  Status closed;
  if (mTransaction) {
    closed = mTransaction->commit();
    mTransaction.reset();
  }
  mJobs.reset();
  mPatch.reset();
  mPatches.reset();
  mDatabase.reset();
  return closed;
}

Status appendRun(const std::string& path, const RunSummary& run, RunResults& results) {
  if (const Status closed = results.close(); !closed.ok()) {
    return Status::Error("cannot add the run to " + path + ": its results: " + closed.message());
  }
  auto database = Database::open(path, Database::Mode::kCreateIfMissing, kBusyTimeout);
  if (!database.ok()) {
    return Status::Error("cannot open " + path + ": " + database.status().message());
  }
  // The connection leaves SQLite's foreign key checks off: every row of
  // patches is copied with the row of jobs it refers to, from the same
  // results, and checking each one would take more than the copy itself.
  Database& history = database.value();
  // Attaching reads the file's schema, and cannot be done in a transaction:
  // a file that is no history is refused first, as it is below.
  if (auto readable = beginChecked(history, Transaction::Kind::kRead, path); !readable.ok()) {
    return readable.status();
  }
  if (const Status attached = attachResults(history, results); !attached.ok()) {
    return Status::Error(path + ": " + attached.message());
  }
  auto checked = beginChecked(history, Transaction::Kind::kWrite, path);
  if (!checked.ok()) {
    return checked.status();
  }
  Status written = checked.value().state == SchemaState::kEmpty ? createSchema(history) : Status();
  written = written.ok() ? insertResults(history, run) : written;
  written = written.ok() ? checked.value().transaction.commit() : written;
  if (!written.ok()) {
    return Status::Error("cannot add the run to " + path + ": " + written.message());
  }
  return {};
}

Status appendRun(const std::string& path, const RunSummary& run) {
  auto results = RunResults::create();
  if (!results.ok()) {
    return Status::Error("cannot add the run to " + path + ": " + results.status().message());
  }
  for (const SensorResult& result : run.results) {
    if (const Status added = results.value()->add(result); !added.ok()) {
      return Status::Error("cannot add the run to " + path + ": " + added.message());
    }
  }
  return appendRun(path, run, *results.value());
}

}  // namespace zelk::host::colour::history
