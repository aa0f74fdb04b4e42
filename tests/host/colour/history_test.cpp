// The run history: runs added and read back as trends, the growth flag,
// files that are no history refused unchanged, a failed run leaving
// nothing, and concurrent writers losing nothing.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/colour/history/history_schema.h"
#include "host/colour/history/history_trend.h"
#include "host/colour/history/history_trend_output.h"
#include "host/colour/history/history_writer.h"
#include "host/colour/history_results.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using testing::HasSubstr;
using zelk::host::colour::history::appendRun;
using zelk::host::colour::history::checkAppendable;
using zelk::host::colour::history::grewBeyond;
using zelk::host::colour::history::PatchResult;
using zelk::host::colour::history::readTrends;
using zelk::host::colour::history::RunResults;
using zelk::host::colour::history::RunSummary;
using zelk::host::colour::history::SensorResult;
using zelk::host::colour::history::SensorTrend;
using zelk::host::colour::history::TrendPoint;
using zelk::host::colour::testing::scratchFolder;
using zelk::host::colour::testing::writeFile;

// Reads in binary, so the text holds the file's exact bytes. A file that cannot be opened gives ""
// just as an empty one does, so a test that needs to tell the two apart asks the file system as
// well.
std::string bytesOf(const std::filesystem::path& file) {
  std::ifstream stream(file, std::ios::binary);
  std::stringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

// Runs `sql` on the database at `path` with SQLite itself; the first column
// of the first row of the last statement, as text ("" when none).
std::string sqlite(const std::filesystem::path& path, const std::string& sql) {
  // sqlite3_open creates a database that is not there yet; foreign.db in the refusal test comes
  // into being this way.
  sqlite3* connection = nullptr;
  sqlite3_open(path.c_str(), &connection);
  std::string value;
  // SQLite calls this once per result row and each call overwrites the text, so the queries here
  // are written to give one row. A NULL column reads as "NULL", which keeps it apart from a query
  // that gave no row; a return other than 0 would stop the statement.
  const auto keep = [](void* out, int, char** columns, char**) {
    auto& text = *static_cast<std::string*>(out);
    text = columns[0] == nullptr ? "NULL" : columns[0];
    return 0;
  };
  char* error = nullptr;
  // A failed statement marks the test as failed, but the helper goes on, closes the connection and
  // returns what it has. The message is SQLite's own allocation and has to go back through
  // sqlite3_free.
  if (sqlite3_exec(connection, sql.c_str(), keep, &value, &error) != SQLITE_OK) {
    ADD_FAILURE() << sql << ": " << error;
    sqlite3_free(error);
  }
  sqlite3_close(connection);
  return value;
}

// One sensor of one job, with `patches` patches whose differences are
// `mean` each.
SensorResult result(const std::string& client,
                    int job,
                    int sensor,
                    const std::string& chart,
                    double mean,
                    int patches,
                    const std::string& deltaE = "2000") {
  // The other figures follow from `mean`, so tests can predict them: a mean of 2.0 gives a maximum
  // of 3.0 at patch P1 and a 95th percentile of 2.5. The patch list starts empty and is filled
  // below.
  SensorResult result{client, job, sensor, chart, deltaE, mean, mean + 1, "P1", mean + 0.5, {}};
  for (int patch = 1; patch <= patches; ++patch) {
    // IDs count from P1, there is no location, and each patch measures the same Lab value. Tests
    // that must tell one patch from another overwrite these fields afterwards.
    result.patches.push_back({"P" + std::to_string(patch), std::nullopt, mean, {50, 1, -1}});
  }
  return result;
}

// A run with fixed versions and arguments; the arguments come back as a JSON array in the options
// column of runs. Tests that keep their results in a RunResults pass an empty list here.
RunSummary run(const std::string& started, std::vector<SensorResult> results) {
  return {started, "1.0.0", "1.0.0", {"--chart", "c.cie"}, std::move(results)};
}

// Two runs share one chart name full of quotes and SQL, and the second also plays chart B under
// another formula. The expected figures are chosen so that a plain average over jobs, or mixing
// charts, gives another number.
TEST(RunHistoryTest, RunsReadBackAsTrendsPerChartFormulaAndSensor) {
  const auto file = scratchFolder() / "runs.db";
  // Outside input goes in as parameters, never as SQL.
  const std::string chart = "it's \"A\"; DROP TABLE runs; --";
  ASSERT_TRUE(
      appendRun(file, run("2026-01-01T08:00:00Z", {result("client-1", 1, 1, chart, 0.5, 2),
                                                   result("client-1", 1, 2, chart, 0.25, 2)}))
          .ok());
  // Two jobs of unequal size: their patches weigh, not the jobs.
  ASSERT_TRUE(appendRun(file, run("2026-01-02T08:00:00Z", {result("c'2", 1, 1, chart, 1.0, 2),
                                                           result("c'2", 2, 1, chart, 2.0, 3),
                                                           result("c'2", 3, 1, "B", 3.0, 1, "76")}))
                  .ok());
  const auto trends = readTrends(file);
  ASSERT_TRUE(trends.ok()) << trends.status().message();
  // One trend for each combination of chart, formula and sensor: B with 76 on sensor 1, then the
  // quoted chart with 2000 on sensors 1 and 2. The tests below rely on this order, in which "B"
  // sorts before "it's".
  ASSERT_EQ(trends.value().size(), 3u);
  const SensorTrend& b = trends.value()[0];
  EXPECT_EQ(b.chart, "B");
  EXPECT_EQ(b.deltaE, "76");
  const SensorTrend& sensor1 = trends.value()[1];
  EXPECT_EQ(sensor1.chart, chart);
  EXPECT_EQ(sensor1.sensor, 1);
  ASSERT_EQ(sensor1.runs.size(), 2u);
  // The second run had three jobs, but the one on chart B belongs to another trend, so this point
  // counts 2 jobs and 2 + 3 = 5 patches.
  const TrendPoint& second = sensor1.runs[1];
  EXPECT_EQ(second.run, 2);
  EXPECT_EQ(second.started, "2026-01-02T08:00:00Z");
  EXPECT_EQ(second.jobs, 2);
  EXPECT_EQ(second.patches, 5);
  // Weighted by patches this is (2 + 6) / 5 = 1.6; the average of the two job means would be 1.5.
  EXPECT_DOUBLE_EQ(second.mean, (1.0 * 2 + 2.0 * 3) / 5);
  // The jobs' maxima are 2.0 and 3.0, and the run takes the larger.
  EXPECT_DOUBLE_EQ(second.max, 3.0);
  // The jobs' 95th percentiles are 1.5 and 2.5. The run shows the higher of them.
  EXPECT_DOUBLE_EQ(second.p95, 2.5);
  // Growth is the last run's mean less the first run's, here about 1.1.
  EXPECT_DOUBLE_EQ(sensor1.growth(), 1.6 - 0.5);
  EXPECT_EQ(trends.value()[2].runs.size(), 1u) << "sensor 2 of run 1 only";
  // 2 + 2 patches from the first run and 2 + 3 + 1 from the second.
  EXPECT_EQ(sqlite(file, "SELECT count(*) FROM patches"), "10");
  // The check gives a row for each broken reference, whether or not the connection that wrote the
  // rows enforced foreign keys.
  EXPECT_EQ(sqlite(file, "SELECT count(*) FROM pragma_foreign_key_check"), "0")
      << "every patch refers to its job and every job to its run";
  EXPECT_EQ(sqlite(file, "SELECT options FROM runs WHERE id = 2"), R"(["--chart","c.cie"])");
  // The run lists each chart once, one to a line, although two of its jobs played the first one.
  EXPECT_EQ(sqlite(file, "SELECT chart FROM runs WHERE id = 2"), chart + "\nB");
}

TEST(RunHistoryTest, TheTrendShowsEachRunAndFlagsGrowthAboveTheLimitOnly) {
  // Each point holds run, start, jobs, patches, mean, maximum and 95th percentile. The run numbers
  // 1, 4 and 7 have gaps, so output that counted positions instead of showing the run's number
  // would be noticed.
  const SensorTrend trend{"c.cie",
                          "2000",
                          2,
                          {{1, "2026-01-01T08:00:00Z", 1, 24, 0.5, 1.25, 1.0},
                           {4, "2026-01-02T08:00:00Z", 1, 24, 3.0, 4.0, 3.5},
                           {7, "2026-01-03T08:00:00Z", 1, 24, 1.5, 2.0, 1.75}}};
  // From first to last the mean grows by 1.5 - 0.5 = 1.0. A limit of 0.99 is exceeded, while a
  // limit of exactly 1.0 is not. The middle run lies 2.5 above the first and would exceed even 2.0
  // if it counted.
  const struct {
    double limit;
    bool grew;
  } cases[] = {{0.99, true}, {1.0, false}, {2.0, false}};
  for (const auto& testCase : cases) {
    EXPECT_EQ(grewBeyond(trend, testCase.limit), testCase.grew)
        << testCase.limit << ": from the first run to the last, whatever lies between";
  }
  // The whole text is compared, so column widths and rounding to two decimals are pinned too. With
  // a limit of 0.5 the growth of 1.0 adds the GREW line.
  EXPECT_EQ(zelk::host::colour::history::trendText({trend}, 0.5),
            "chart c.cie, sensor 2, CIEDE2000\n"
            "     run  started               jobs  patches     mean      max      p95\n"
            "       1  2026-01-01T08:00:00Z     1       24     0.50     1.25     1.00\n"
            "       4  2026-01-02T08:00:00Z     1       24     3.00     4.00     3.50\n"
            "       7  2026-01-03T08:00:00Z     1       24     1.50     2.00     1.75\n"
            "  GREW: mean +1.00 since run 1 (0.50 to 1.50), above the limit 0.50\n");
  std::vector<nlohmann::json> events;
  std::istringstream lines(zelk::host::colour::history::trendJsonl({trend}, 1.0));
  // Each line has to be a JSON document of its own; parse throws on one that is not, which fails
  // the test.
  for (std::string line; std::getline(lines, line);) {
    events.push_back(nlohmann::json::parse(line));
  }
  // Three runs give three trend events, and one growth event closes the trend. That last event is
  // written even when the limit is not exceeded.
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[1]["event"], "trend");
  EXPECT_EQ(events[1]["run"], 4);
  EXPECT_EQ(events[1]["p95"], 3.5);
  // Comparing whole objects also catches a key too many, which checks of single fields would let
  // through.
  EXPECT_EQ(events[3], nlohmann::json::parse(R"({"event": "growth", "chart": "c.cie",
      "delta_e": "2000", "sensor": 2, "first_run": 1, "last_run": 7, "growth": 1.0,
      "limit": 1.0, "grew": false})"));
}

TEST(RunHistoryTest, FilesThatAreNoHistoryOfThisSchemaAreRefusedUnchanged) {
  const auto folder = scratchFolder();
  const auto history = folder / "history.db";
  // A valid history of one run is the source of the altered copies, so each copy is refused for
  // its one change and not for some other lack.
  ASSERT_TRUE(
      appendRun(history, run("2026-01-01T08:00:00Z", {result("c", 1, 1, "c.cie", 1, 1)})).ok());
  // Copies the valid history, then applies `sql` to the copy alone. The connection is closed again
  // before the path is returned, so the bytes read later are those of the finished file.
  const auto copyWith = [&](const std::string& name, const std::string& sql) {
    std::filesystem::copy_file(history, folder / name);
    sqlite(folder / name, sql);
    return folder / name;
  };
  const auto foreign = folder / "foreign.db";
  // It has a table called runs with a row in it, so the table's name alone must not make it pass
  // as a history. SQLite's application_id is 0 unless a program sets it.
  sqlite(foreign, "CREATE TABLE runs (x); INSERT INTO runs VALUES (1)");
  const struct {
    std::filesystem::path file;
    std::string problem;
  } cases[] = {
      {writeFile(folder / "text.db", "a chart, not a database\n"),
       "text.db is not a zelk-host run history: file is not a database"},
      {foreign,
       "foreign.db is not a zelk-host run history: an SQLite database with "
       "application_id 0"},
      {copyWith("newer.db", "PRAGMA user_version = 2"),
       "newer.db is a run history of schema version 2, newer than this zelk-host's (1)"},
      {copyWith("unversioned.db", "PRAGMA user_version = 0"),
       "unversioned.db is a run history of no known schema version (0)"},
      {copyWith("incomplete.db", "DROP TABLE patches"),
       "incomplete.db is not a complete run history: it has no table patches"},
  };
  // Checking, appending and reading all have to refuse the file with the same reason. The bytes
  // are taken before the first of the three calls and compared after the last, so a change by any
  // of them shows.
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.file.filename());
    const std::string before = bytesOf(testCase.file);
    EXPECT_THAT(checkAppendable(testCase.file).message(), HasSubstr(testCase.problem));
    EXPECT_THAT(
        appendRun(testCase.file, run("2026-01-02T08:00:00Z", {result("c", 1, 1, "c.cie", 1, 1)}))
            .message(),
        HasSubstr(testCase.problem));
    EXPECT_THAT(readTrends(testCase.file).status().message(), HasSubstr(testCase.problem));
    EXPECT_EQ(bytesOf(testCase.file), before);
  }
  // SQLite itself takes a file of no bytes as an empty database, so this case needs a refusal of
  // its own beside "file is not a database".
  EXPECT_THAT(readTrends(writeFile(folder / "empty.db", "")).status().message(),
              HasSubstr("empty.db is not a zelk-host run history: an empty database"));
  EXPECT_EQ(bytesOf(folder / "empty.db"), "") << "reading creates nothing";
  EXPECT_THAT(readTrends(folder / "missing.db").status().message(),
              HasSubstr("cannot read " + (folder / "missing.db").string()));
  // bytesOf would give "" for a missing file too, so only asking for its existence shows that
  // reading did not create one.
  EXPECT_FALSE(std::filesystem::exists(folder / "missing.db"));
  // A missing folder is refused, while a missing file in an existing folder is fine, since
  // appendRun creates it. The check alone must leave no file behind.
  EXPECT_THAT(checkAppendable(folder / "no" / "x.db").message(), HasSubstr("there is no folder"));
  EXPECT_TRUE(checkAppendable(folder / "new.db").ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "new.db"));
}

// The patch rows that lie in the rows of their job, at their position: a
// job's patches are rows first_patch to first_patch + patches - 1.
constexpr char kPatchesInTheirJobsRows[] =
    "SELECT count(*) FROM patches JOIN jobs USING (run, client, job, sensor) WHERE patches.id = "
    "jobs.first_patch + position - 1 AND position <= jobs.patches";

// A run goes in whole or not at all. The first run gives the counts that must still hold after the
// refusal, and the third shows that the history still takes runs.
TEST(RunHistoryTest, ARunThatFailsHalfWayLeavesNothingOfItself) {
  const auto file = scratchFolder() / "runs.db";
  ASSERT_TRUE(
      appendRun(file, run("2026-01-01T08:00:00Z", {result("c", 1, 1, "c.cie", 1, 3)})).ok());
  // The second row repeats the first's key: the run is refused once its
  // row in runs and a job and its patches are in.
  const auto refused =
      appendRun(file, run("2026-01-02T08:00:00Z",
                          {result("c", 1, 1, "c.cie", 2, 3), result("c", 1, 1, "c.cie", 2, 3)}));
  EXPECT_THAT(refused.message(), HasSubstr("cannot add the run to"));
  // These are the first run's 1 run, 1 job and 3 patches. A run added without a transaction would
  // leave 2, 2 and 6.
  EXPECT_EQ(sqlite(file, "SELECT count(*) FROM runs"), "1");
  EXPECT_EQ(sqlite(file, "SELECT count(*) FROM jobs"), "1");
  EXPECT_EQ(sqlite(file, "SELECT count(*) FROM patches"), "3");
  ASSERT_TRUE(
      appendRun(file, run("2026-01-03T08:00:00Z", {result("c", 1, 1, "c.cie", 1, 3)})).ok());
  // The run after the refused one gets number 2, so the refused run left no gap in the numbering
  // either.
  EXPECT_EQ(sqlite(file, "SELECT group_concat(id) FROM runs"), "1,2");
}

TEST(RunHistoryTest, ResultsKeptWhileTheRunRunsGoInWithItInTheOrderOfClientJobAndSensor) {
  const auto file = scratchFolder() / "runs.db";
  auto results = RunResults::create();
  ASSERT_TRUE(results.ok()) << results.status().message();
  // The list is copied before the first add, for two reasons: it must still name the one file
  // after all four adds, and its path is needed once the results are gone.
  const std::vector<std::filesystem::path> kept = results.value()->files();
  // As jobs end: clients interleaved, each client's charts in the order played.
  for (const SensorResult& result : {result("b", 1, 1, "B", 1, 2), result("a", 1, 1, "A", 2, 3),
                                     result("b", 2, 1, "C", 3, 1), result("a", 2, 1, "C", 4, 2)}) {
    ASSERT_TRUE(results.value()->add(result).ok());
  }
  ASSERT_EQ(kept.size(), 1u) << "one thread adds to one part";
  EXPECT_TRUE(std::filesystem::exists(kept[0]));
  // The summary carries no results of its own; they come from the RunResults passed beside it.
  ASSERT_TRUE(appendRun(file, run("2026-01-01T08:00:00Z", {}), *results.value()).ok());
  // Client a's charts A and C come first, then b's B; b's C is already listed. The order of adding
  // would have given B, A, C.
  EXPECT_EQ(sqlite(file, "SELECT chart FROM runs"), "A\nC\nB");
  EXPECT_EQ(sqlite(file,
                   "SELECT group_concat(client || job || ':' || patches, ' ') FROM "
                   "(SELECT * FROM jobs ORDER BY client, job)"),
            "a1:3 a2:2 b1:2 b2:1");
  // Each job begins where the one before it ends: 1, then 1 + 3 = 4, 4 + 2 = 6 and 6 + 2 = 8.
  EXPECT_EQ(sqlite(file,
                   "SELECT group_concat(client || job || ':' || first_patch, ' ') FROM "
                   "(SELECT * FROM jobs ORDER BY client, job)"),
            "a1:1 a2:4 b1:6 b2:8")
      << "the patches take their rows in the order of client, job and sensor";
  EXPECT_EQ(sqlite(file,
                   "SELECT group_concat(position || sample_id, ' ') FROM (SELECT * FROM "
                   "patches WHERE client = 'a' AND job = 1 ORDER BY position)"),
            "1P1 2P2 3P3");
  // Destroying the results is what deletes their file; until then it stays, even after its content
  // has gone into the history.
  results.value().reset();
  EXPECT_FALSE(std::filesystem::exists(kept[0])) << "the run's results leave no file behind";
}

TEST(RunHistoryTest, EveryPatchGoesInWithItsPositionAndValuesHoweverManyTheJobHas) {
  // Patches go in many rows to a statement: counts below, at and past its
  // rows, and a multiple of them.
  for (const int count : {1, 31, 32, 33, 64, 1485}) {
    // Each count gets a database of its own, so the totals below are those of this run alone.
    const auto file = scratchFolder() / ("runs" + std::to_string(count) + ".db");
    SensorResult sensor = result("c", 1, 1, "c.cie", 1, count);
    // Each position gets its own location, difference and Lab values, so a row shifted by one or
    // bound to the wrong column fails. Multiples of 0.25 and 0.5 are exact in binary, which lets
    // the SQL below compare with = and no tolerance.
    for (int position = 1; position <= count; ++position) {
      PatchResult& patch = sensor.patches[position - 1];
      patch.location = "L" + std::to_string(position);
      patch.deltaE = position * 0.5;
      patch.measured = {position * 0.25, -position * 1.0, position * 2.0};
    }
    ASSERT_TRUE(appendRun(file, run("2026-01-01T08:00:00Z", {sensor})).ok());
    // In SQLite || binds tighter than =, so 'P' || position is joined first and then compared with
    // sample_id.
    EXPECT_EQ(sqlite(file,
                     "SELECT count(*) FROM patches WHERE sample_id = 'P' || position AND "
                     "sample_loc = 'L' || position AND delta_e = position * 0.5 AND lab_l = "
                     "position * 0.25 AND lab_a = -position AND lab_b = position * 2"),
              std::to_string(count))
        << count << " patches";
    // The count above sees only rows that are right; this one would show extra rows that are
    // wrong.
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM patches"), std::to_string(count));
  }
}

TEST(RunHistoryTest, ResultsAddedOnSeveralThreadsAtOnceGoInWholeAndInTheirPlaces) {
  // Six threads add jobs of different sizes at once: the results take them
  // in parts side by side, each part holding jobs of several threads.
  constexpr int kThreads = 6;
  constexpr int kJobs = 12;
  const auto file = scratchFolder() / "runs.db";
  auto results = RunResults::create();
  ASSERT_TRUE(results.ok()) << results.status().message();
  // Between 1 and 70 patches, and the same for each thread: job 1 on sensor 1 has 1 + 20 = 21, job
  // 12 on sensor 4 has 1 + 136 % 70 = 67.
  const auto patchesOf = [](int job, int sensor) { return 1 + (job * 7 + sensor * 13) % 70; };
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int thread = 1; thread <= kThreads; ++thread) {
    // The thread number is captured by value, because the loop changes it while threads start. The
    // rest is captured by reference and lives until the joins below.
    threads.emplace_back([&, thread] {
      start.arrive_and_wait();
      for (int job = 1; job <= kJobs; ++job) {
        for (int sensor = 1; sensor <= 4; ++sensor) {
          // The job number serves as the mean and as each patch's difference, which the queries
          // compare with the job column.
          SensorResult added = result("c" + std::to_string(thread), job, sensor, "c.cie", job,
                                      patchesOf(job, sensor));
          for (std::size_t position = 1; position <= added.patches.size(); ++position) {
            // The Lab value names its owner: L* is the position, a* the thread and b* job and
            // sensor, such as 124 for job 12, sensor 4. A patch stored under another job is
            // thereby found out.
            added.patches[position - 1].measured = {
                static_cast<double>(position), static_cast<double>(thread), job * 10.0 + sensor};
          }
          EXPECT_TRUE(results.value()->add(added).ok());
        }
      }
    });
  }
  // The results are read and written to the history only after the last add has ended.
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_LE(results.value()->files().size(), RunResults::kMaxParts);
  ASSERT_TRUE(appendRun(file, run("2026-01-01T08:00:00Z", {}), *results.value()).ok());
  int patches = 0;
  for (int job = 1; job <= kJobs; ++job) {
    for (int sensor = 1; sensor <= 4; ++sensor) {
      // The size does not depend on the thread, so each size counts once per thread.
      patches += kThreads * patchesOf(job, sensor);
    }
  }
  EXPECT_EQ(sqlite(file, "SELECT count(*) FROM jobs WHERE mean = job"),
            std::to_string(kThreads * kJobs * 4));
  EXPECT_EQ(sqlite(file, "SELECT count(*) FROM patches"), std::to_string(patches));
  // lab_a is a floating-point column, so without the cast 'c' || lab_a would read c3.0 and match
  // no client.
  EXPECT_EQ(sqlite(file,
                   "SELECT count(*) FROM patches JOIN jobs USING (run, client, job, sensor) "
                   "WHERE position <= jobs.patches AND sample_id = 'P' || position AND lab_l = "
                   "position AND 'c' || CAST(lab_a AS INTEGER) = client AND lab_b = job * 10 + "
                   "sensor AND patches.delta_e = job"),
            std::to_string(patches))
      << "every patch is its job's, in its place";
  EXPECT_EQ(sqlite(file, kPatchesInTheirJobsRows), std::to_string(patches));
}

// Each writer adds kRunsPerWriter runs of four sensors of kPatches patches,
// all its runs naming it; both start at once.
constexpr int kRunsPerWriter = 25;
constexpr int kPatches = 40;

// Stops at the first run that cannot be added. In a child process the failure recorded here stays
// in the child, so the return value, sent on as the exit status, is what the parent gets to see.
bool addRuns(const std::filesystem::path& file, const std::string& writer) {
  for (int number = 1; number <= kRunsPerWriter; ++number) {
    std::vector<SensorResult> results;
    for (int sensor = 1; sensor <= 4; ++sensor) {
      results.push_back(result(writer, 1, sensor, "c.cie", number, kPatches));
    }
    RunSummary summary = run("2026-01-01T08:00:00Z", std::move(results));
    // The arguments end up in the options column as ["first"] or ["second"], which is how the runs
    // of each writer are counted afterwards.
    summary.arguments = {writer};
    const auto added = appendRun(file, summary);
    if (!added.ok()) {
      ADD_FAILURE() << writer << ", run " << number << ": " << added.message();
      return false;
    }
  }
  return true;
}

void expectEveryRunOfBothWriters(const std::filesystem::path& file) {
  for (const std::string writer : {"first", "second"}) {
    SCOPED_TRACE(writer);
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM runs WHERE options = '[\"" + writer + "\"]'"),
              std::to_string(kRunsPerWriter));
    // 25 runs of 4 sensors of 40 patches make 4000 for each writer.
    EXPECT_EQ(sqlite(file, "SELECT count(*) FROM patches WHERE client = '" + writer + "'"),
              std::to_string(kRunsPerWriter * 4 * kPatches));
  }
  // All 8000 patches must lie in the range their job claims. Two runs that had both computed their
  // first patch row from the same last row would break this.
  EXPECT_EQ(sqlite(file, kPatchesInTheirJobsRows),
            std::to_string(2 * kRunsPerWriter * 4 * kPatches))
      << "each run's patches take the rows after the last run's";
  EXPECT_EQ(sqlite(file, "PRAGMA integrity_check"), "ok");
}

TEST(RunHistoryTest, TwoWritersOnTwoThreadsLoseNoRun) {
  // The file does not exist yet: both may be first to create the tables.
  const auto file = scratchFolder() / "runs.db";
  std::latch start(2);
  const auto writer = [&](const std::string& name) {
    start.arrive_and_wait();
    // The result can be dropped here: on a thread the failure is recorded in this same test.
    addRuns(file, name);
  };
  std::thread first(writer, "first");
  std::thread second(writer, "second");
  first.join();
  second.join();
  expectEveryRunOfBothWriters(file);
}

TEST(RunHistoryTest, TwoWritingProcessesLoseNoRun) {
  const auto file = scratchFolder() / "runs.db";
  int gate[2];
  ASSERT_EQ(pipe(gate), 0);
  std::vector<pid_t> children;
  for (const std::string writer : {"first", "second"}) {
    // Both forks have to come before the gate opens, and each child inherits both ends of the
    // pipe.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // Waits until the parent closes the gate's writing end: both start at
      // once.
      close(gate[1]);
      char byte = 0;
      // No byte is ever written: read returns once the last copy of the writing end is closed.
      static_cast<void>(read(gate[0], &byte, 1));
      // _exit leaves at once, so the child neither runs the remaining tests nor flushes output
      // buffers it shares with the parent's state at the fork.
      _exit(addRuns(file, writer) ? 0 : 1);
    }
    children.push_back(child);
  }
  close(gate[0]);
  // This opens the gate. It has to happen before waitpid, or parent and children would wait for
  // each other.
  close(gate[1]);
  for (const pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED also catches a writer that was ended by a signal, for which there is no exit
    // status to look at.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
  }
  expectEveryRunOfBothWriters(file);
}

TEST(HistoryResultsTest, EachDifferenceIsKeptWithTheValueItWasComputedFrom) {
  auto chart = std::make_shared<zelk::host::Chart>();
  chart->name = "c.cie";
  chart->patches = {{"A", {50, 0, 0}, "A1"}, {"B", {60, 10, 10}, "A2"}};
  chart->hasLocations = true;
  std::vector<zelk::host::colour::RecordedJob> jobs{{"client-1", 2, chart, {}, 0}};
  // Sensor 1 measured the chart's patches last first.
  jobs[0].sensors[0] = {{{61, 10, 10}, 1}, {{50, 2, 0}, 0}};
  zelk::host::colour::VerifyOptions options;
  options.formula = zelk::host::colour::DeltaE::k94;
  const auto verifications = zelk::host::colour::verifyJobs(jobs, options);
  // The summary figures come from the verification and the single patches from the deltas; both
  // are computed with the same formula, so they fit together.
  const auto results = zelk::host::colour::historyResults(
      verifications[0], zelk::host::colour::jobDeltas(jobs[0], options.formula), options);
  // There is one result per sensor, even for the three that measured nothing.
  ASSERT_EQ(results.size(), 4u);
  const SensorResult& sensor1 = results[0];
  EXPECT_EQ(sensor1.client, "client-1");
  EXPECT_EQ(sensor1.job, 2);
  EXPECT_EQ(sensor1.chart, "c.cie");
  EXPECT_EQ(sensor1.deltaE, "94");
  EXPECT_EQ(sensor1.mean, verifications[0].sensors[0].mean);
  ASSERT_EQ(sensor1.patches.size(), 2u);
  // Patches keep the order in which they were measured, not the chart's: B, at index 1 of the
  // chart, came first with L* 61.
  EXPECT_EQ(sensor1.patches[0].id, "B");
  EXPECT_EQ(sensor1.patches[0].location, "A2");
  EXPECT_EQ(sensor1.patches[0].measured.lightness, 61);
  EXPECT_EQ(sensor1.patches[1].id, "A");
  EXPECT_EQ(sensor1.patches[1].measured.a, 2);
  EXPECT_EQ(sensor1.patches[1].deltaE,
            zelk::host::colour::jobDeltas(jobs[0], options.formula).sensors[0][1].deltaE);
  // Sensors are numbered from 1 in the results, although their index in the job starts at 0.
  EXPECT_EQ(results[3].sensor, 4);
  EXPECT_TRUE(results[3].patches.empty());
}

}  // namespace
