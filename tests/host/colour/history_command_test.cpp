// zelk-host's run history used as a program: runs added with --history and
// read back with the sqlite3 program, the history command's trend and exit
// status, and files that are no history refused before anything runs.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/chart.h"
#include "tests/host/colour/colour_host_process.h"
#include "tests/host/colour/colour_test_support.h"
#include "tests/host/host_process.h"

namespace {

using testing::HasSubstr;
using zelk::host::Patch;
using namespace zelk::host::colour::testing;
using zelk::testing::countOf;

// Runs the zelk-host program in a scratch folder, lets --history add its runs to a database and
// checks what can be read back. commissionedThenMoved() makes the usual history: a run with no
// offset, then one with sensor 2 moved, in that order because growth is measured from the first
// run. The tests read it through the history command, the sqlite3 program and the report, and the
// last one offers files that must be refused. The patch ids are not in alphabetical order, so
// reading rows by position also checks that the chart's order was kept.
const std::vector<Patch> kChart{{"G7", {71.25, 12.5, -3.75}},
                                {"A1", {22.5, -40.25, 18}},
                                {"Z2", {95.5, 0.25, 1.5}},
                                {"M4", {48.75, 60.5, 44.25}},
                                {"B9", {33, -8.5, -55.25}}};

// The rows that the sqlite3 program prints for `sql` on `database`, one
// line each, columns separated by '|'.
std::vector<std::string> sqliteRows(const std::filesystem::path& database, const std::string& sql) {
  // The shell gets the SQL in double quotes, so a query may hold single quotes but no double ones.
  // Error output joins the rows, so a failed query shows up in the comparison.
  const auto output =
      commandOutput("sqlite3 -batch '" + database.string() + "' \"" + sql + "\" 2>&1");
  EXPECT_TRUE(output) << sql;
  std::vector<std::string> rows;
  std::istringstream lines(output.value_or(""));
  for (std::string line; std::getline(lines, line);) {
    rows.push_back(line);
  }
  return rows;
}

// Two runs into runs.db in `folder`, as a printer is watched: commissioned,
// and later with sensor 2 moved. The second run's verification events.
std::vector<nlohmann::json> commissionedThenMoved(const std::filesystem::path& folder) {
  writeFile(folder / "c.cie", labChartText(kChart));
  const std::string run = "--chart c.cie --format jsonl --verify --history runs.db";
  const Outcome commissioned = host(folder, run);
  EXPECT_EQ(commissioned.status, 0) << commissioned.err;
  // Moves sensor 2 by +1.5 in L* and -0.5 in b*. The run still ends with status 0, as no tolerance
  // is given for it to break.
  const Outcome moved = host(folder, run + " --sensor-offset 2:1.5,0,-0.5");
  EXPECT_EQ(moved.status, 0) << moved.err;
  return events(moved.out, "verification");
}

TEST(HistoryCommandTest, TheTrendFlagsTheSensorWhoseMeanGrewSinceTheFirstRun) {
  const auto folder = scratchFolder();
  const auto verified = commissionedThenMoved(folder);
  ASSERT_EQ(verified.size(), 4u);

  const Outcome flagged = host(folder, "history runs.db");
  EXPECT_EQ(flagged.status, 3) << flagged.err;
  EXPECT_THAT(flagged.out, HasSubstr("chart c.cie, sensor 2, CIEDE2000\n"));
  const auto grew = flagged.out.find("GREW: mean +");
  // The first match being also the last means that GREW appears once.
  EXPECT_EQ(grew, flagged.out.rfind("GREW")) << "one sensor only\n" << flagged.out;
  EXPECT_GT(grew, flagged.out.find("sensor 2,"));
  // If GREW were missing, both searches would give npos and the two checks above would pass; this
  // one would fail, as npos is the largest value.
  EXPECT_LT(grew, flagged.out.find("sensor 3,"));
  const Outcome calm = host(folder, "--format jsonl history runs.db --max-growth 5");
  EXPECT_EQ(calm.status, 0) << calm.err;
  const auto growth = events(calm.out, "growth");
  // Growth is reported for each sensor even when none passes the limit, so a limit of 5 changes
  // the exit status but not the number of events.
  ASSERT_EQ(growth.size(), 4u);
  EXPECT_EQ(growth[1]["sensor"], 2);
  // The first run had no offset, so its mean is about zero and sensor 2's growth equals its mean
  // in the second run. The small tolerance allows for rounding in the subtraction.
  EXPECT_NEAR(growth[1]["growth"].get<double>(), verified[1]["mean"].get<double>(), 1e-12);
  EXPECT_EQ(events(calm.out, "trend").size(), 8u) << "two runs of four sensors";
  // NaN compares false with any number, so as a limit it could never flag a sensor; it has to be
  // refused as a wrong argument.
  const Outcome bad = host(folder, "history runs.db --max-growth nan");
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.err, HasSubstr("--max-growth"));
  EXPECT_THAT(host(folder, "--help").out, HasSubstr("exit status 3 when a sensor's mean grew"));
}

TEST(HistoryCommandTest, TheSqlite3ProgramReadsBackEveryRunJobAndPatch) {
  if (!installed("sqlite3")) {
    GTEST_SKIP() << "the sqlite3 program is not installed";
  }
  const auto folder = scratchFolder();
  const auto verified = commissionedThenMoved(folder);
  ASSERT_EQ(verified.size(), 4u);
  const auto database = folder / "runs.db";
  EXPECT_THAT(sqliteRows(database, "PRAGMA application_id; PRAGMA user_version"),
              testing::ElementsAre("1514490955", "1"));
  const auto runs = sqliteRows(database, "SELECT id, chart, options FROM runs ORDER BY id");
  ASSERT_EQ(runs.size(), 2u);
  // The arguments are kept as a JSON array with one string for each, in the order given.
  EXPECT_EQ(runs[1],
            R"(2|c.cie|["--chart","c.cie","--format","jsonl","--verify","--history","runs.db",)"
            R"("--sensor-offset","2:1.5,0,-0.5"])");
  // Seventeen significant digits are enough to restore a double exactly, and the ! flag lets
  // SQLite's printf give more than its usual 16.
  const auto jobs = sqliteRows(database,
                               "SELECT client, job, sensor, chart, delta_e, patches, max_id, "
                               "printf('%!.17g %!.17g %!.17g', mean, max, p95) "
                               "FROM jobs WHERE run = 2 ORDER BY sensor");
  ASSERT_EQ(jobs.size(), 4u);
  for (int sensor = 0; sensor < 4; ++sensor) {
    SCOPED_TRACE(sensor + 1);
    const nlohmann::json& figures = verified[sensor];
    // Holds the columns before the three figures, up to and including the last separator, so that
    // sscanf can start right at the mean.
    const std::string key = "client-1|1|" + std::to_string(sensor + 1) + "|c.cie|2000|5|" +
                            figures["max_id"].get<std::string>() + "|";
    ASSERT_THAT(jobs[sensor], testing::StartsWith(key));
    double mean = 0.0;
    double max = 0.0;
    double p95 = 0.0;
    ASSERT_EQ(std::sscanf(jobs[sensor].c_str() + key.size(), "%lf %lf %lf", &mean, &max, &p95), 3);
    EXPECT_EQ(mean, figures["mean"].get<double>()) << "the same double";
    EXPECT_EQ(max, figures["max"].get<double>());
    EXPECT_EQ(p95, figures["p95"].get<double>());
  }
  // Two runs of four sensors and five patches make 40 rows. count(sample_loc) counts only values
  // that are not NULL, so 0 means that no row has a location.
  EXPECT_THAT(sqliteRows(database, "SELECT count(*), count(sample_loc) FROM patches"),
              testing::ElementsAre("40|0"));
  const auto patches = sqliteRows(database,
                                  "SELECT position, sample_id, lab_l, lab_b FROM patches "
                                  "WHERE run = 2 AND sensor = 2 ORDER BY position");
  ASSERT_EQ(patches.size(), kChart.size());
  for (std::size_t row = 0; row < kChart.size(); ++row) {
    SCOPED_TRACE(row);
    const std::string prefix = std::to_string(row + 1) + "|" + kChart[row].id + "|";
    ASSERT_THAT(patches[row], testing::StartsWith(prefix));
    double lightness = 0.0;
    double b = 0.0;
    ASSERT_EQ(std::sscanf(patches[row].c_str() + prefix.size(), "%lf|%lf", &lightness, &b), 2);
    // The engine carries values in steps of 0.01.
    EXPECT_EQ(std::lround(lightness * 100), std::lround((kChart[row].lab.lightness + 1.5) * 100));
    EXPECT_EQ(std::lround(b * 100), std::lround((kChart[row].lab.b - 0.5) * 100));
  }
}

// A third run with --report: its trend per run shows the history's two
// earlier runs and this one, and its first lines name the date the
// history keeps for the run and the versions.
TEST(HistoryCommandTest, TheReportShowsTheTrendPerRunAndTheRunsDateAndVersions) {
  if (!installed("sqlite3")) {
    GTEST_SKIP() << "the sqlite3 program is not installed";
  }
  const auto folder = scratchFolder();
  commissionedThenMoved(folder);
  const Outcome third = host(folder,
                             "--chart c.cie --history runs.db --report r.html --max-delta-e 0.5 "
                             "--sensor-offset 2:2,0,0");
  // Sensor 2 is 2 off in L*, past the limit of 0.5, so status 3 comes from the tolerance here, not
  // from the history command.
  EXPECT_EQ(third.status, 3) << third.err;
  const std::string html = readText(folder / "r.html");
  const auto run = sqliteRows(
      folder / "runs.db", "SELECT started, host_version, module_version FROM runs WHERE id = 3");
  ASSERT_EQ(run.size(), 1u);
  const auto fields = run[0];
  // The row reads started|host_version|module_version, so the two bars cut it into the three facts
  // that the report must repeat word for word.
  const auto bar = fields.find('|');
  const auto bar2 = fields.find('|', bar + 1);
  EXPECT_THAT(fields.substr(0, bar),
              testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z"));
  EXPECT_THAT(html, HasSubstr("<h1>Verification report: c.cie</h1><p class=\"facts\">Run started " +
                              fields.substr(0, bar) + " &middot; zelk-host " +
                              fields.substr(bar + 1, bar2 - bar - 1) + " &middot; module " +
                              fields.substr(bar2 + 1) + " &middot; CIEDE2000"));
  EXPECT_THAT(html, HasSubstr("FAIL: 1 of 4 criteria failed, in 1 of 1 job"));
  EXPECT_THAT(html, HasSubstr("FAIL client-1 job 1 sensor 2: mean"));
  EXPECT_EQ(countOf(html, "<svg"), 2) << "per job and per run";
  // The chart per run is the last one on the page, so everything from the last <svg on is
  // searched. Earlier runs are labelled by number and the current one as "this".
  const auto perRun = html.substr(html.rfind("<svg"));
  for (const char* label : {">1</text>", ">2</text>", ">this</text>"}) {
    EXPECT_THAT(perRun, HasSubstr(label));
  }
}

TEST(HistoryCommandTest, AFileThatIsNoHistoryIsRefusedBeforeAnythingRunsAndLeftAsItIs) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kChart));
  const std::string notes = "notes, not a database\n";
  writeFile(folder / "notes.db", notes);
  const Outcome refused = host(folder, "--chart c.cie --history notes.db");
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.out, "") << "nothing ran";
  // Comparing the whole of the error output also shows that nothing else was written there.
  EXPECT_EQ(refused.err,
            "zelk-host: --history: notes.db is not a zelk-host run history: file is not a "
            "database\n");
  const Outcome read = host(folder, "history notes.db");
  EXPECT_EQ(read.status, 2);
  EXPECT_THAT(read.err, HasSubstr("zelk-host: notes.db is not a zelk-host run history"));
  EXPECT_EQ(slurp(folder / "notes.db"), notes);

  // The module does not exist, so the run fails after the history option was accepted. No database
  // may be left behind, not even an empty one.
  const Outcome failed = host(folder, "--chart c.cie --history new.db --module ./none.so");
  EXPECT_EQ(failed.status, 1);
  EXPECT_THAT(failed.err, HasSubstr("zelk-host: --history: the run did not complete; it was not "
                                    "added\n"));
  EXPECT_FALSE(std::filesystem::exists(folder / "new.db"));
}

}  // namespace
