#include "host/colour/history/history_writer.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/colour/history/history_schema.h"
#include "host/colour/history/sqlite_database.h"

namespace zelk::host::colour::history {
namespace {

// The charts of the run in the order they were first played, one per line.
std::string chartsOf(const RunSummary& run) {
  std::vector<std::string> charts;
  for (const SensorResult& result : run.results) {
    if (std::find(charts.begin(), charts.end(), result.chart) == charts.end()) {
      charts.push_back(result.chart);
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
  auto statement = database.prepare(
      "INSERT INTO runs (started, chart, host_version, module_version, options) "
      "VALUES (?1, ?2, ?3, ?4, ?5) RETURNING id");
  if (!statement.ok()) {
    return statement.status();
  }
  Statement& insert = statement.value();
  insert.bind(1, run.started);
  insert.bind(2, chartsOf(run));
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

// The key that a job's row and its patches' rows begin with.
void bindJobKey(Statement& statement, std::int64_t run, const SensorResult& result) {
  statement.bind(1, run);
  statement.bind(2, result.client);
  statement.bind(3, std::int64_t{result.job});
  statement.bind(4, std::int64_t{result.sensor});
}

Status insertJob(Statement& jobs,
                 Statement& patches,
                 std::int64_t run,
                 const SensorResult& result) {
  bindJobKey(jobs, run, result);
  jobs.bind(5, result.chart);
  jobs.bind(6, result.deltaE);
  jobs.bind(7, static_cast<std::int64_t>(result.patches.size()));
  jobs.bind(8, result.mean);
  jobs.bind(9, result.max);
  jobs.bind(10, result.maxId);
  jobs.bind(11, result.p95);
  if (const Status inserted = jobs.run(); !inserted.ok()) {
    return inserted;
  }
  std::int64_t position = 0;
  for (const PatchResult& patch : result.patches) {
    bindJobKey(patches, run, result);
    patches.bind(5, ++position);
    patches.bind(6, patch.id);
    patches.bind(7, patch.location);
    patches.bind(8, patch.deltaE);
    patches.bind(9, patch.measured.lightness);
    patches.bind(10, patch.measured.a);
    patches.bind(11, patch.measured.b);
    if (const Status inserted = patches.run(); !inserted.ok()) {
      return inserted;
    }
  }
  return {};
}

Status insertResults(Database& database, const RunSummary& run) {
  const auto id = insertRun(database, run);
  if (!id.ok()) {
    return id.status();
  }
  auto jobs = database.prepare(
      "INSERT INTO jobs (run, client, job, sensor, chart, delta_e, patches, mean, max, max_id, "
      "p95) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  auto patches = database.prepare(
      "INSERT INTO patches (run, client, job, sensor, position, sample_id, sample_loc, delta_e, "
      "lab_l, lab_a, lab_b) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)");
  if (!jobs.ok() || !patches.ok()) {
    return jobs.ok() ? patches.status() : jobs.status();
  }
  for (const SensorResult& result : run.results) {
    const Status inserted = insertJob(jobs.value(), patches.value(), id.value(), result);
    if (!inserted.ok()) {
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

Status appendRun(const std::string& path, const RunSummary& run) {
  auto database = Database::open(path, Database::Mode::kCreateIfMissing, kBusyTimeout);
  if (!database.ok()) {
    return Status::Error("cannot open " + path + ": " + database.status().message());
  }
  Database& history = database.value();
  if (const Status keys = history.execute("PRAGMA foreign_keys = ON"); !keys.ok()) {
    return Status::Error(path + ": " + keys.message());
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

}  // namespace zelk::host::colour::history
