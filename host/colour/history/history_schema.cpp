/*
 * Tells a run history from other databases by three readings: the application id, the schema
 * version and the tables in sqlite_schema. inspectSchema goes from the most general question to
 * the most particular, so its error names the first thing that does not fit. beginChecked runs it
 * inside the transaction it has just begun and hands both on, so that the state still holds when
 * the caller acts on it. A caller that is told kEmpty and means to write calls createSchema in
 * that same transaction.
 */
#include "host/colour/history/history_schema.h"

#include <array>
#include <utility>

namespace zelk::host::colour::history {
namespace {

// docs/run-history.md describes every table and column for people who
// query the file themselves.
constexpr char kCreateTables[] = R"sql(
CREATE TABLE runs (
  id INTEGER PRIMARY KEY,
  started TEXT NOT NULL,
  chart TEXT NOT NULL,
  host_version TEXT NOT NULL,
  module_version TEXT NOT NULL,
  options TEXT NOT NULL
);
CREATE TABLE jobs (
  run INTEGER NOT NULL REFERENCES runs (id),
  client TEXT NOT NULL,
  job INTEGER NOT NULL,
  sensor INTEGER NOT NULL,
  chart TEXT NOT NULL,
  delta_e TEXT NOT NULL,
  patches INTEGER NOT NULL,
  mean REAL NOT NULL,
  max REAL NOT NULL,
  max_id TEXT NOT NULL,
  p95 REAL NOT NULL,
  first_patch INTEGER NOT NULL,
  PRIMARY KEY (run, client, job, sensor)
) WITHOUT ROWID;
CREATE INDEX jobs_by_chart ON jobs (chart, delta_e, sensor, run);
CREATE TABLE patches (
  id INTEGER PRIMARY KEY,
  run INTEGER NOT NULL,
  client TEXT NOT NULL,
  job INTEGER NOT NULL,
  sensor INTEGER NOT NULL,
  position INTEGER NOT NULL,
  sample_id TEXT NOT NULL,
  sample_loc TEXT,
  delta_e REAL NOT NULL,
  lab_l REAL NOT NULL,
  lab_a REAL NOT NULL,
  lab_b REAL NOT NULL,
  FOREIGN KEY (run, client, job, sensor) REFERENCES jobs (run, client, job, sensor)
);
)sql";

// The tables that a current history must have, looked up in this order. The names match those in
// kCreateTables: a table added there goes unchecked until it is named here too.
constexpr std::array<const char*, 3> kTables{"runs", "jobs", "patches"};

// Whether the database has the table `table` (1 or 0).
Result<std::int64_t> tableCount(Database& database, const char* table) {
  auto statement =
      database.prepare("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?1");
  if (!statement.ok()) {
    return statement.status();
  }
  // The name is bound as a value, not put into the SQL text.
  statement.value().bind(1, std::string(table));
  const Result<bool> row = statement.value().step();
  if (!row.ok()) {
    return row.status();
  }
  // An aggregate without GROUP BY yields exactly one row even when nothing matches, so a
  // successful step has a row to read.
  return statement.value().integer(0);
}

}  // namespace

Result<SchemaState> inspectSchema(Database& database, const std::string& name) {
  const auto application = database.integer("PRAGMA application_id");
  const auto version = database.integer("PRAGMA user_version");
  const auto objects = database.integer("SELECT count(*) FROM sqlite_schema");
  // All three readings are checked before any value() is taken; the first that failed supplies the
  // message.
  for (const Status& read : {application.status(), version.status(), objects.status()}) {
    if (!read.ok()) {
      return Status::Error(name + " is not a zelk-host run history: " + read.message());
    }
  }
  // All three must be zero. Another program's database may well have left both numbers at 0, but
  // its tables make objects nonzero, so it falls through to the application id check and is
  // refused.
  if (application.value() == 0 && version.value() == 0 && objects.value() == 0) {
    return SchemaState::kEmpty;
  }
  if (application.value() != kApplicationId) {
    return Status::Error(name + " is not a zelk-host run history: an SQLite database with " +
                         "application_id " + std::to_string(application.value()) + ", not " +
                         std::to_string(kApplicationId));
  }
  // A version above kSchemaVersion is refused before the tables are looked at, since this build
  // knows only its own. With kSchemaVersion 1, version 2 stops here, 0 or -1 stops at the next
  // check, and 1 goes on.
  if (version.value() > kSchemaVersion) {
    return Status::Error(name + " is a run history of schema version " +
                         std::to_string(version.value()) + ", newer than this zelk-host's (" +
                         std::to_string(kSchemaVersion) + "): use a newer zelk-host");
  }
  if (version.value() < 1) {
    return Status::Error(name + " is a run history of no known schema version (" +
                         std::to_string(version.value()) + ")");
  }
  for (const char* table : kTables) {
    const auto found = tableCount(database, table);
    if (!found.ok()) {
      return Status::Error(name + ": " + found.status().message());
    }
    if (found.value() == 0) {
      return Status::Error(name + " is not a complete run history: it has no table " + table);
    }
  }
  return SchemaState::kCurrent;
}

Result<CheckedTransaction> beginChecked(Database& database,
                                        Transaction::Kind kind,
                                        const std::string& name) {
  auto transaction = Transaction::begin(database, kind);
  if (!transaction.ok()) {
    // Taking the write lock reads the file's header.
    const char* problem =
        database.lastErrorIsNotADatabase() ? " is not a zelk-host run history: " : ": ";
    return Status::Error(name + problem + transaction.status().message());
  }
  const auto state = inspectSchema(database, name);
  if (!state.ok()) {
    return state.status();
  }
  return CheckedTransaction{std::move(transaction.value()), state.value()};
}

Status createSchema(Database& database) {
  const std::string header = "PRAGMA application_id = " + std::to_string(kApplicationId) +
                             "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
  const Status created = database.execute(kCreateTables);
  return created.ok() ? database.execute(header.c_str()) : created;
}

}  // namespace zelk::host::colour::history
