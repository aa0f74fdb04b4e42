/*
 * Reads all trends with one grouped query and folds its sorted rows into a vector in a single
 * pass. readTrends opens the database, checks its schema and runs the query in the read
 * transaction of that check, so that schema and figures come from the same state of the file.
 * queryTrends then starts a new SensorTrend whenever the key of a row changes.
 */
#include "host/colour/history/history_trend.h"

#include <filesystem>
#include <system_error>

#include "host/colour/history/history_schema.h"
#include "host/colour/history/sqlite_database.h"

namespace zelk::host::colour::history {
namespace {

// A job's mean weighs with its patches; a run whose jobs matched no patch
// has the mean 0.
constexpr char kTrendQuery[] = R"sql(
SELECT jobs.chart, jobs.delta_e, jobs.sensor, jobs.run, runs.started, count(*),
       sum(jobs.patches),
       coalesce(sum(jobs.mean * jobs.patches) / nullif(sum(jobs.patches), 0), 0.0),
       max(jobs.max), max(jobs.p95)
FROM jobs JOIN runs ON runs.id = jobs.run
GROUP BY jobs.chart, jobs.delta_e, jobs.sensor, jobs.run
ORDER BY jobs.chart, jobs.delta_e, jobs.sensor, jobs.run
)sql";

// Compares columns 0 to 2 of kTrendQuery, the grouping key without the run; a change to the order
// of the columns must be made here too.
bool sameTrend(const SensorTrend& trend, const Statement& row) {
  return trend.chart == row.text(0) && trend.deltaE == row.text(1) &&
         trend.sensor == row.integer(2);
}

Result<std::vector<SensorTrend>> queryTrends(Database& database) {
  auto statement = database.prepare(kTrendQuery);
  if (!statement.ok()) {
    return statement.status();
  }
  Statement& row = statement.value();
  std::vector<SensorTrend> trends;
  for (;;) {
    const Result<bool> stepped = row.step();
    if (!stepped.ok()) {
      return stepped.status();
    }
    if (!stepped.value()) {
      return trends;
    }
    // Looking at the last trend is enough, because ORDER BY keeps the rows of a trend together. It
    // also makes sure that a trend has a run as soon as it exists.
    if (trends.empty() || !sameTrend(trends.back(), row)) {
      trends.push_back({row.text(0), row.text(1), static_cast<int>(row.integer(2)), {}});
    }
    // Columns 3 to 9 in the order of TrendPoint's fields. As an example of column 7, jobs of 10
    // patches with mean 1.0 and 30 with mean 2.0 give (10 + 60) / 40 = 1.75.
    trends.back().runs.push_back({row.integer(3), row.text(4), row.integer(5), row.integer(6),
                                  row.real(7), row.real(8), row.real(9)});
  }
}

}  // namespace

Result<std::vector<SensorTrend>> readTrends(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) {
    return Status::Error("cannot read " + path + ": there is no such file");
  }
  auto database = Database::open(path, Database::Mode::kExisting, kBusyTimeout);
  if (!database.ok()) {
    return Status::Error("cannot open " + path + ": " + database.status().message());
  }
  auto checked = beginChecked(database.value(), Transaction::Kind::kRead, path);
  if (!checked.ok()) {
    return checked.status();
  }
  // beginChecked accepts an empty database, which a writer would fill; a reader has no tables to
  // query in it.
  if (checked.value().state == SchemaState::kEmpty) {
    return Status::Error(path + " is not a zelk-host run history: an empty database");
  }
  auto trends = queryTrends(database.value());
  if (!trends.ok()) {
    return Status::Error("cannot read " + path + ": " + trends.status().message());
  }
  return trends;
}

}  // namespace zelk::host::colour::history
