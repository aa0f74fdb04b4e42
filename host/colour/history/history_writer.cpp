#include "host/colour/history/history_writer.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/colour/history/history_schema.h"
#include "host/colour/history/sqlite_database.h"

namespace zelk::host::colour::history {
namespace {

// The tables of a part of a run's results before it goes into the history:
// those of the history without the run and without keys, for adding them
// fast. A job's patches take rows first_row to first_row + patches - 1 of
// the part's patches, in their order; the copy into the history finds them
// there and numbers them.
constexpr char kCreateResults[] = R"sql(
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
PRAGMA cache_size = -256;
CREATE TABLE jobs (client TEXT, job INTEGER, sensor INTEGER, chart TEXT, delta_e TEXT,
                   patches INTEGER, mean REAL, max REAL, max_id TEXT, p95 REAL,
                   first_row INTEGER);
CREATE TABLE patches (row INTEGER PRIMARY KEY, sample_id TEXT, sample_loc TEXT, delta_e REAL,
                      lab_l REAL, lab_a REAL, lab_b REAL);
)sql";

// The columns of a row of a part's patches, and the rows that one insert of
// many adds.
constexpr std::size_t kPatchColumns = 7;
constexpr std::size_t kPatchRowsPerInsert = 32;

// An insert of `rows` rows into a part's patches.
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

// The schema name of part `part` (from 1) of the results attached to the
// history's connection.
std::string partName(std::size_t part) {
  return "results" + std::to_string(part);
}

// The rows of the jobs of all `parts` parts, each with the number of its
// part (`part`) and `columns`: a query to select from.
std::string jobsOfParts(std::size_t parts, const std::string& columns) {
  std::string sql;
  for (std::size_t part = 1; part <= parts; ++part) {
    sql += (part == 1 ? "SELECT " : " UNION ALL SELECT ") + std::to_string(part) + " AS part, " +
           columns + " FROM " + partName(part) + ".jobs";
  }
  return sql;
}

// The charts of the run's results in the order of client, job and sensor,
// each the first time it comes, one per line.
Result<std::string> chartsOf(Database& database, std::size_t parts) {
  auto statement =
      database.prepare(("SELECT chart FROM (" + jobsOfParts(parts, "client, job, sensor, chart") +
                        ") ORDER BY client, job, sensor")
                           .c_str());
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

Result<std::int64_t> insertRun(Database& database, const RunSummary& run, std::size_t parts) {
  const auto charts = chartsOf(database, parts);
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

// For each part, the statement that `sql` makes of its schema name.
Result<std::vector<Statement>> preparedForEachPart(
    Database& database,
    std::size_t parts,
    const std::function<std::string(const std::string&)>& sql) {
  std::vector<Statement> statements;
  for (std::size_t part = 1; part <= parts; ++part) {
    auto statement = database.prepare(sql(partName(part)).c_str());
    if (!statement.ok()) {
      return statement.status();
    }
    statements.push_back(std::move(statement.value()));
  }
  return statements;
}

// Per part, the copies of one job: its row of jobs and its patches.
struct JobCopies {
  // ?1 the run, ?2 the job's row in the part, ?3 the id of its first patch.
  std::vector<Statement> jobs;
  // ?1 the run, ?2 to ?4 the job's client, job and sensor, ?5 its first row
  // in the part and ?6 the count of its patches; SQLite numbers them.
  std::vector<Statement> patches;
};

Result<JobCopies> prepareJobCopies(Database& database, std::size_t parts) {
  auto jobs = preparedForEachPart(database, parts, [](const std::string& part) {
    return "INSERT INTO main.jobs (run, client, job, sensor, chart, delta_e, patches, mean, max, "
           "max_id, p95, first_patch) SELECT ?1, client, job, sensor, chart, delta_e, patches, "
           "mean, max, max_id, p95, ?3 FROM " +
           part + ".jobs WHERE rowid = ?2";
  });
  auto patches =
      jobs.ok()
          ? preparedForEachPart(
                database, parts,
                [](const std::string& part) {
                  return "INSERT INTO main.patches (run, client, job, sensor, position, sample_id, "
                         "sample_loc, delta_e, lab_l, lab_a, lab_b) SELECT ?1, ?2, ?3, ?4, "
                         "row - ?5 + 1, sample_id, sample_loc, delta_e, lab_l, lab_a, lab_b FROM " +
                         part + ".patches WHERE row BETWEEN ?5 AND ?5 + ?6 - 1";
                })
          : Result<std::vector<Statement>>(jobs.status());
  if (!patches.ok()) {
    return patches.status();
  }
  return JobCopies{std::move(jobs.value()), std::move(patches.value())};
}

// Copies the job in the current row of `job` (see copyJobs) from its part
// into the history: its row of jobs, then its patches in the rows from
// `firstPatch` on, which SQLite gives them as one more than the largest id
// so far, row after row; the copy fails if it has not.
Status copyJob(Database& database,
               JobCopies& copies,
               const Statement& job,
               std::int64_t run,
               std::int64_t firstPatch) {
  const auto part = static_cast<std::size_t>(job.integer(0)) - 1;
  Statement& jobCopy = copies.jobs[part];
  jobCopy.bind(1, run);
  jobCopy.bind(2, job.integer(1));
  jobCopy.bind(3, firstPatch);
  Statement& patchCopy = copies.patches[part];
  patchCopy.bind(1, run);
  patchCopy.bind(2, job.text(2));
  for (int column = 3; column <= 6; ++column) {
    patchCopy.bind(column, job.integer(column));
  }
  Status copied = jobCopy.run();
  copied = copied.ok() ? patchCopy.run() : copied;
  const std::int64_t patches = job.integer(6);
  if (copied.ok() && patches > 0 && database.lastInsertRowid() != firstPatch + patches - 1) {
    return Status::Error("the patches of a job did not take the rows after the last one");
  }
  return copied;
}

// Copies the jobs of every part into the history as those of run `run`,
// job after job in the order of the key of jobs, each job's patches in
// the rows after the previous job's: SQLite appends every row at the end of
// the table, in about two thirds of the time that adding it by a key of
// run, client, job, sensor and position takes.
Status copyJobs(Database& database, std::int64_t run, std::size_t parts) {
  auto copies = prepareJobCopies(database, parts);
  // The id that the run's first patch takes.
  auto next = copies.ok() ? database.integer("SELECT coalesce(max(id), 0) + 1 FROM main.patches")
                          : Result<std::int64_t>(copies.status());
  auto jobs = next.ok() ? database.prepare(("SELECT part, rowid, client, job, sensor, first_row, "
                                            "patches FROM (" +
                                            jobsOfParts(parts,
                                                        "rowid, client, job, sensor, first_row, "
                                                        "patches") +
                                            ") ORDER BY client, job, sensor")
                                               .c_str())
                        : Result<Statement>(next.status());
  if (!jobs.ok()) {
    return jobs.status();
  }
  for (std::int64_t firstPatch = next.value();;) {
    const Result<bool> row = jobs.value().step();
    if (!row.ok() || !row.value()) {
      return row.status();
    }
    if (const Status copied = copyJob(database, copies.value(), jobs.value(), run, firstPatch);
        !copied.ok()) {
      return copied;
    }
    firstPatch += jobs.value().integer(6);
  }
}

// Copies the results of the `parts` attached parts into the history as
// those of a new run.
Status insertResults(Database& database, const RunSummary& run, std::size_t parts) {
  const auto id = insertRun(database, run, parts);
  if (!id.ok()) {
    return id.status();
  }
  return copyJobs(database, id.value(), parts);
}

// Attaches the files of `results` as its parts; their number. Each part is
// read once, front to back: a small cache of its pages does.
Result<std::size_t> attachResults(Database& database, const RunResults& results) {
  const std::vector<std::filesystem::path> files = results.files();
  for (std::size_t part = 1; part <= files.size(); ++part) {
    auto attach = database.prepare(("ATTACH DATABASE ?1 AS " + partName(part)).c_str());
    if (!attach.ok()) {
      return attach.status();
    }
    attach.value().bind(1, files[part - 1].string());
    Status attached = attach.value().run();
    attached = attached.ok()
                   ? database.execute(("PRAGMA " + partName(part) + ".cache_size = -256").c_str())
                   : attached;
    if (!attached.ok()) {
      return attached;
    }
  }
  return files.size();
}

// The key that a result's row begins with.
void bindResultKey(Statement& statement, const SensorResult& result) {
  statement.bindLasting(1, result.client);
  statement.bind(2, std::int64_t{result.job});
  statement.bind(3, std::int64_t{result.sensor});
}

// Binds the patch at `position` (from 1) of `result`, in row `row`, as the
// row that begins at parameter `first` of an insert into patches.
void bindPatch(Statement& statement,
               int first,
               const SensorResult& result,
               std::size_t position,
               std::int64_t row) {
  const PatchResult& patch = result.patches[position - 1];
  statement.bind(first, row);
  statement.bindLasting(first + 1, patch.id);
  statement.bindLasting(first + 2, patch.location);
  statement.bind(first + 3, patch.deltaE);
  statement.bind(first + 4, patch.measured.lightness);
  statement.bind(first + 5, patch.measured.a);
  statement.bind(first + 6, patch.measured.b);
}

// The patches of `result` go, from row `firstRow` on, in kPatchRowsPerInsert
// rows to an insert (`patches`), the rest one at a time (`patch`): a
// statement per row would take twice as long.
Status insertPatches(Statement& patch,
                     Statement& patches,
                     const SensorResult& result,
                     std::int64_t firstRow) {
  const auto rowOf = [firstRow](std::size_t position) {
    return firstRow + static_cast<std::int64_t>(position) - 1;
  };
  std::size_t position = 1;
  const std::size_t count = result.patches.size();
  for (; count - (position - 1) >= kPatchRowsPerInsert; position += kPatchRowsPerInsert) {
    for (std::size_t row = 0; row < kPatchRowsPerInsert; ++row) {
      bindPatch(patches, static_cast<int>(row * kPatchColumns) + 1, result, position + row,
                rowOf(position + row));
    }
    if (const Status inserted = patches.run(); !inserted.ok()) {
      return inserted;
    }
  }
  for (; position <= count; ++position) {
    bindPatch(patch, 1, result, position, rowOf(position));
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

// One part of a run's results: a temporary file, written by one thread at
// a time in one transaction, and removed with the part.
class RunResults::Part {
 public:
  static Result<std::unique_ptr<Part>> create();
  ~Part();
  Part(const Part&) = delete;
  Part& operator=(const Part&) = delete;

  Status add(const SensorResult& result);
  const std::filesystem::path& file() const { return mFile; }
  Status close();

 private:
  explicit Part(std::filesystem::path file);

  std::filesystem::path mFile;
  // Until closed: the connection, its inserts of a job, of a patch and of
  // many patches, and the transaction that holds the results.
  std::optional<Database> mDatabase;
  std::optional<Statement> mJobs;
  std::optional<Statement> mPatch;
  std::optional<Statement> mPatches;
  std::optional<Transaction> mTransaction;
  std::int64_t mRows = 0;  // the patch rows so far, numbered from 1
};

Result<std::unique_ptr<RunResults::Part>> RunResults::Part::create() {
  const auto file = temporaryFile();
  if (!file.ok()) {
    return file.status();
  }
  // The part removes its file however far it got.
  std::unique_ptr<Part> part(new Part(file.value()));
  auto database = Database::open(file.value().string(), Database::Mode::kExisting, kBusyTimeout);
  Status ready = database.ok() ? Status() : database.status();
  if (ready.ok()) {
    part->mDatabase.emplace(std::move(database.value()));
    ready = part->mDatabase->execute(kCreateResults);
  }
  const auto prepare = [&](std::optional<Statement>& statement, const std::string& sql) {
    auto prepared = ready.ok() ? part->mDatabase->prepare(sql.c_str()) : Result<Statement>(ready);
    ready = prepared.status();
    if (prepared.ok()) {
      statement.emplace(std::move(prepared.value()));
    }
  };
  prepare(part->mJobs, "INSERT INTO jobs VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  prepare(part->mPatch, patchInsert(1));
  prepare(part->mPatches, patchInsert(kPatchRowsPerInsert));
  // One transaction for all the part's results: the file is written as
  // SQLite's cache fills, not at every job.
  auto transaction = ready.ok() ? Transaction::begin(*part->mDatabase, Transaction::Kind::kWrite)
                                : Result<Transaction>(ready);
  if (!transaction.ok()) {
    return Status::Error("cannot keep the run's results in " + file.value().string() + ": " +
                         transaction.status().message());
  }
  part->mTransaction.emplace(std::move(transaction.value()));
  return part;
}

RunResults::Part::Part(std::filesystem::path file) : mFile(std::move(file)) {}

RunResults::Part::~Part() {
  static_cast<void>(close());
  std::error_code ignored;
  std::filesystem::remove(mFile, ignored);
}

Status RunResults::Part::add(const SensorResult& result) {
  if (!mTransaction) {
    return Status::Error("the run's results are closed");
  }
  const std::int64_t firstRow = mRows + 1;
  bindResultKey(*mJobs, result);
  mJobs->bind(4, result.chart);
  mJobs->bind(5, result.deltaE);
  mJobs->bind(6, static_cast<std::int64_t>(result.patches.size()));
  mJobs->bind(7, result.mean);
  mJobs->bind(8, result.max);
  mJobs->bind(9, result.maxId);
  mJobs->bind(10, result.p95);
  mJobs->bind(11, firstRow);
  Status added = mJobs->run();
  added = added.ok() ? insertPatches(*mPatch, *mPatches, result, firstRow) : added;
  if (added.ok()) {
    mRows += static_cast<std::int64_t>(result.patches.size());
  }
  return added;
}

Status RunResults::Part::close() {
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

Result<std::unique_ptr<RunResults>> RunResults::create() {
  auto part = Part::create();
  if (!part.ok()) {
    return part.status();
  }
  std::unique_ptr<RunResults> results(new RunResults());
  qor::platform::support::MutexLock lock(results->mMutex);
  results->mIdle.push_back(part.value().get());
  results->mParts.push_back(std::move(part.value()));
  return results;
}

RunResults::~RunResults() = default;

Result<RunResults::Part*> RunResults::takePart() {
  qor::platform::support::MutexLock lock(mMutex);
  if (mIdle.empty() && mParts.size() < kMaxParts) {
    auto part = Part::create();
    if (!part.ok()) {
      return part.status();
    }
    mParts.push_back(std::move(part.value()));
    return mParts.back().get();
  }
  lock.wait(mGivenBack, [this]() REQUIRES(mMutex) { return !mIdle.empty(); });
  Part* part = mIdle.back();
  mIdle.pop_back();
  return part;
}

void RunResults::giveBack(Part* part) {
  qor::platform::support::MutexLock lock(mMutex);
  mIdle.push_back(part);
  mGivenBack.notify_one();
}

Status RunResults::add(const SensorResult& result) {
  const auto part = takePart();
  if (!part.ok()) {
    return part.status();
  }
  const Status added = part.value()->add(result);
  giveBack(part.value());
  return added;
}

std::vector<std::filesystem::path> RunResults::files() const {
  qor::platform::support::MutexLock lock(mMutex);
  std::vector<std::filesystem::path> files;
  for (const std::unique_ptr<Part>& part : mParts) {
    files.push_back(part->file());
  }
  return files;
}

Status RunResults::close() {
  qor::platform::support::MutexLock lock(mMutex);
  Status closed;
  for (const std::unique_ptr<Part>& part : mParts) {
    const Status partClosed = part->close();
    closed = closed.ok() ? partClosed : closed;
  }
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
  const auto parts = attachResults(history, results);
  if (!parts.ok()) {
    return Status::Error(path + ": " + parts.status().message());
  }
  auto checked = beginChecked(history, Transaction::Kind::kWrite, path);
  if (!checked.ok()) {
    return checked.status();
  }
  Status written = checked.value().state == SchemaState::kEmpty ? createSchema(history) : Status();
  written = written.ok() ? insertResults(history, run, parts.value()) : written;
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
