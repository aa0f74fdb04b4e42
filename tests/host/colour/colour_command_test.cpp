// zelk-host's colour workflow run as a program: chart steps played through
// the module, the records read back, the verification events and exit
// statuses, and bad charts refused before anything runs.
#include <sys/resource.h>
#include <sys/stat.h>

#include <array>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <nlohmann/json.hpp>

#include "host/colour/lcms_context.h"
#include "host/scenario.h"
#include "tests/host/colour/colour_host_process.h"
#include "tests/host/colour/colour_test_support.h"
#include "tests/host/host_process.h"

namespace {

using testing::HasSubstr;
using zelk::host::Patch;
using namespace zelk::host::colour::testing;

// Expects the record `file` to hold kAsymmetric's patches in chart order,
// each the chart's value plus `deviation` in the engine's steps of 0.01 (the
// module computes u / 100 - 127, the two-decimal value give or take a last
// bit, and the file holds it with two decimals); a file that cannot be read
// or holds another number of patches ends the check of this file only.
void expectRecordHoldsTheAsymmetricChartPlus(const std::filesystem::path& file,
                                             const zelk::host::LabValue& deviation) {
  const zelk::host::colour::It8Handle it8(cmsIT8LoadFromFile(nullptr, file.c_str()));
  ASSERT_TRUE(it8) << file;
  // The count comes first because the loop below reads rows 0 to 6 and the chart's patches by the
  // same index. Little CMS hands back a numeric property as a double, hence 7.0.
  ASSERT_EQ(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"), 7.0);
  for (int row = 0; row < 7; ++row) {
    const Patch& patch = kAsymmetric[row];
    // Column 0 is the SAMPLE_ID and columns 1 to 3 are L*, a* and b*, which is why the component
    // index below is shifted by one.
    EXPECT_EQ(cmsIT8GetDataRowCol(it8.get(), row, 0), patch.id);
    const double expected[] = {patch.lab.lightness + deviation.lightness, patch.lab.a + deviation.a,
                               patch.lab.b + deviation.b};
    for (int component = 0; component < 3; ++component) {
      const double recorded = cmsIT8GetDataRowColDbl(it8.get(), row, component + 1);
      // Both sides are rounded to whole hundredths, so noise in the last bit of a double passes
      // while a deviation of 0.01 still shows as a difference of one. A1 with L* 22.50 and a
      // deviation of 1.5 gives 2400 on each side.
      EXPECT_EQ(std::lround(recorded * 100), std::lround(expected[component] * 100))
          << "row " << row << ", component " << component;
    }
  }
}

// The sensors' deviations make every sensor's values differ from the
// chart's and from each other's, so a record of a sensor that ignored its
// deviation, or of another sensor, shows.
TEST(ColourCommandTest, RecordsHoldTheChartPlusEachSensorsDeviationInChartOrder) {
  const auto folder = scratchFolder();
  std::filesystem::create_directories(folder / "charts");
  writeFile(folder / "charts" / "asym.cie", labChartText(kAsymmetric));
  // The subscription adds a second client beside client-1, which the host has by default. Its name
  // would climb out of the record folder if it were used as a path unchanged.
  writeFile(folder / "play.jsonl",
            "{\"subscribe\": \"../x\"}\n"
            "{\"chart\": {\"file\": \"charts/asym.cie\", "
            "\"sensors\": [{}, {\"L\": 1.5}, {\"a\": -2.25}, {\"b\": 0.01}]}}\n");
  // These repeat the "sensors" list of the scenario above in the same order, with the empty object
  // as zero, so the two must be changed together.
  const std::array<zelk::host::LabValue, 4> deviations{
      {{0, 0, 0}, {1.5, 0, 0}, {0, -2.25, 0}, {0, 0, 0.01}}};
  const Outcome outcome = host(folder, "--format jsonl --record rec --verify play.jsonl");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto measurements = events(outcome.out, "measurement");
  ASSERT_EQ(measurements.size(), 2u) << "one message of 16, padded, for each of two clients";
  // The slash of ../x is expected percent-encoded, which keeps the name a single folder under rec.
  for (const std::string clientFolder : {"client-1", "..%2Fx"}) {
    for (int sensor = 1; sensor <= 4; ++sensor) {
      SCOPED_TRACE(clientFolder + " sensor " + std::to_string(sensor));
      expectRecordHoldsTheAsymmetricChartPlus(
          folder / "rec" / clientFolder / ("job-1-sensor-" + std::to_string(sensor) + ".ti3"),
          deviations[sensor - 1]);
    }
  }
  const auto first = measurements.front();
  EXPECT_EQ(first["first"], true);
  EXPECT_EQ(first["last"], true) << "the job's only message";
  EXPECT_EQ(first["sensors"][0].size(), 16u);
  // Two clients with four sensors each give eight events. Those of ../x come first and run by
  // sensor, so index 0 is its sensor 1 without deviation and index 1 its sensor 2 with L* raised
  // by 1.5.
  const auto verifications = events(outcome.out, "verification");
  ASSERT_EQ(verifications.size(), 8u);
  EXPECT_EQ(verifications[0]["client"], "../x");
  EXPECT_EQ(verifications[1]["sensor"], 2);
  EXPECT_EQ(verifications[1]["patches"], 7);
  // The bound is well below the 1.5 added to L*, because the same shift in L* gives a difference
  // that depends on the patch's lightness. It still tells a shifted sensor from an exact one,
  // whose largest difference is checked next.
  EXPECT_GT(verifications[1]["mean"].get<double>(), 0.5);
  EXPECT_LT(verifications[0]["max"].get<double>(), 1e-9);
  EXPECT_EQ(events(outcome.out, "agreement").size(), 2u);
}

// A limit turns an otherwise successful run into status 3, and each of these cases is judged by
// the simulated sensors' offsets against that limit. The same offset appears with a tight and a
// generous limit, so the status must come from the comparison and not from the offset being there.
TEST(ColourCommandTest, LimitsGiveExitStatusThree) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kAsymmetric));
  // An offset reads sensor:dL,da,db, so 3:0,1,0 adds 1 to a* of sensor 3. The fourth case has no
  // offset and must pass even at 0.01. The last repeats the option: sensor 4 is 9 off in b* and
  // must fail the job although sensor 1 is given an explicit zero.
  const struct {
    std::string arguments;
    int status;
  } cases[] = {
      {"--chart c.cie --sensor-offset 3:0,1,0 --max-delta-e 0.1", 3},
      {"--chart c.cie --sensor-offset 3:0,1,0 --max-delta-e 5", 0},
      {"--chart c.cie --sensor-offset 3:0,1,0 --max-delta-e-peak 0.1", 3},
      {"--chart c.cie --max-delta-e 0.01 --max-delta-e-peak 0.01", 0},
      {"--chart c.cie --sensor-offset 4:0,0,9 --sensor-offset 1:0,0,0 --max-delta-e-peak 2", 3},
  };
  for (const auto& testCase : cases) {
    const Outcome outcome = host(folder, testCase.arguments);
    EXPECT_EQ(outcome.status, testCase.status) << testCase.arguments << "\n" << outcome.err;
    // None of the cases passes --verify, so a limit by itself must print the verification, both
    // when the job passes and when it fails.
    EXPECT_THAT(outcome.out, HasSubstr("verification client-1 job 1 (chart c.cie;"));
  }
}

// Status 2 stands for input refused up front, unlike the 1 of a run that fails and the 3 of a
// missed limit. Scenario files are tried first, then options on the command line, and each message
// must name the line or option and what is wrong with it.
TEST(ColourCommandTest, BadChartsAndOptionsExitTwoNamingStepAndProblemBeforeAnythingRuns) {
  const auto folder = scratchFolder();
  writeFile(folder / "ok.cie", labChartText(kAsymmetric));
  writeFile(folder / "twice.cie", labChartText({{"A", {1, 2, 3}}, {"A", {4, 5, 6}}}));
  // Three faulty steps are followed by a good one. One run must report the three together, which
  // shows that checking goes on after the first problem.
  writeFile(folder / "bad.jsonl",
            "{\"chart\": {\"file\": \"missing.cie\"}}\n"
            "{\"chart\": {\"file\": \"twice.cie\"}}\n"
            "{\"chart\": {\"file\": \"ok.cie\", \"sensors\": [{\"L\": -30}]}}\n"
            "{\"chart\": {\"file\": \"ok.cie\"}}\n");
  // This fault is in the step itself and not in the chart it names, so it has a file of its own
  // and is reported with the field's path.
  writeFile(folder / "syntax.jsonl",
            "{\"chart\": {\"file\": \"ok.cie\", \"patches_per_message\": 40}}\n");
  const Outcome syntax = host(folder, "syntax.jsonl");
  EXPECT_EQ(syntax.status, 2);
  EXPECT_THAT(
      syntax.err,
      HasSubstr("syntax.jsonl:1: chart.patches_per_message: must be 16, 19 or 23, the patches of a "
                "message that the engine sends"));
  const Outcome bad = host(folder, "bad.jsonl");
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.out, testing::IsEmpty()) << "nothing ran";
  EXPECT_THAT(bad.err, HasSubstr("bad.jsonl:1: chart: cannot read missing.cie"));
  EXPECT_THAT(bad.err, HasSubstr("bad.jsonl:2: chart: twice.cie data line 2: SAMPLE_ID A"));
  // A1 has L* 22.50 in the chart, and 22.50 - 30 = -7.50 lies below zero. The chart is readable
  // and only the sum with the sensor's deviation is refused.
  EXPECT_THAT(bad.err, HasSubstr("bad.jsonl:3: chart: patch A1, sensor 1: L* -7.50 is out of"));
  EXPECT_THAT(bad.err, testing::Not(HasSubstr(":4:")));
  // A chart's name is outside text: it cannot start a line of its own.
  writeFile(folder / "named.jsonl", "{\"chart\": {\"file\": \"no\\nFAKE.cie\"}}\n");
  const Outcome named = host(folder, "named.jsonl");
  EXPECT_EQ(named.status, 2);
  // The JSON escape puts a real line end into the name, while the doubled backslash here expects a
  // backslash and an n as two printed characters.
  EXPECT_THAT(named.err, HasSubstr("named.jsonl:1: chart: cannot read no\\nFAKE.cie"));
  EXPECT_THAT(named.err, testing::Not(testing::ContainsRegex("(^|\n)FAKE")));
  // Offsets are tried with a sensor beyond 4, with two and four numbers in place of three, and
  // with a NaN. A NaN limit has to be refused because comparisons with it are false, so it could
  // not fail a job. 1e308 is finite and passes the option's own check, so it must be caught later,
  // when it is added to the first patch, G7.
  const struct {
    const char* arguments;
    const char* expected;
  } cases[] = {
      {"--chart nowhere.cie", "--chart: cannot read nowhere.cie"},
      {"--chart ok.cie --sensor-offset 5:0,0,0", "--sensor-offset 5:0,0,0: must be S:dL,da,db"},
      {"--chart ok.cie --sensor-offset 1:0,0", "--sensor-offset 1:0,0: must be"},
      {"--chart ok.cie --sensor-offset 1:0,0,0,0", "--sensor-offset 1:0,0,0,0: must be"},
      {"--chart ok.cie --sensor-offset 1:nan,0,0",
       "--sensor-offset 1:nan,0,0: must be S:dL,da,db with S from 1 to 4 and dL, da and db finite"},
      {"--chart ok.cie bad.jsonl", "--chart plays a chart instead of a scenario"},
      {"--chart ok.cie --max-delta-e nan", "--max-delta-e: must be a finite number"},
      {"--chart ok.cie --max-delta-e inf", "--max-delta-e: must be a finite number"},
      {"--chart ok.cie --max-delta-e-peak nan", "--max-delta-e-peak: must be a finite number"},
      {"--chart ok.cie --max-delta-e-peak -inf", "--max-delta-e-peak: must be a finite number"},
      {"--chart ok.cie --sensor-offset 1:1e308,0,0",
       "patch G7, sensor 1: L* 1e+308 is out of the encodable range"},
  };
  for (const auto& testCase : cases) {
    const Outcome outcome = host(folder, testCase.arguments);
    EXPECT_EQ(outcome.status, 2) << testCase.arguments;
    EXPECT_THAT(outcome.err, HasSubstr(testCase.expected)) << testCase.arguments;
  }
}

TEST(ColourCommandTest, TheReportIsWrittenAndTheHelpDocumentsStatusThree) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kAsymmetric));
  // Neither out nor out/new exists yet, so the host has to create the folders. The next run
  // depends on this one, as it uses out/new, by then a folder, as the report's name.
  EXPECT_EQ(host(folder, "--chart c.cie --report out/new/r.html").status, 0);
  EXPECT_THAT(slurp(folder / "out" / "new" / "r.html"), HasSubstr(">G7<br>"));
  const Outcome outcome = host(folder, "--chart c.cie --report out/new");
  EXPECT_EQ(outcome.status, 1) << "the report's name is a folder";
  EXPECT_THAT(outcome.err, HasSubstr("cannot write out/new"));
  // The expected text spans a line end of the help, so wrapping that paragraph differently breaks
  // this check.
  EXPECT_THAT(host(folder, "--help").out,
              HasSubstr("Exit status 3 when a job\nplayed from a chart fails a criterion"));
}

// Reads every table of a CGATS file; nothing when Little CMS cannot.
struct ReadBack {
  // The other members describe the table selected after loading, the first. A record with further
  // tables shows up in this count alone.
  int tables = 0;
  std::string descriptor;
  // Filled together row by row, so ids[i] and lightness[i] belong to the same patch.
  std::vector<std::string> ids;
  std::vector<double> lightness;
};

// Returns a value instead of asserting, so that each test decides what an unreadable file means.
// Callers must test the result before they use it.
std::optional<ReadBack> readBack(const std::filesystem::path& file) {
  const zelk::host::colour::It8Handle it8(cmsIT8LoadFromFile(nullptr, file.c_str()));
  if (!it8) {
    return std::nullopt;
  }
  ReadBack back;
  back.tables = static_cast<int>(cmsIT8TableCount(it8.get()));
  // Little CMS returns null for a property that is absent, and a std::string must not be built
  // from null.
  const char* descriptor = cmsIT8GetProperty(it8.get(), "DESCRIPTOR");
  back.descriptor = descriptor != nullptr ? descriptor : "";
  const int rows = static_cast<int>(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"));
  for (int row = 0; row < rows; ++row) {
    back.ids.push_back(cmsIT8GetDataRowCol(it8.get(), row, 0));
    // Column 1 is taken as L* by position, which holds for records whose fields start with
    // SAMPLE_ID and LAB_L.
    back.lightness.push_back(cmsIT8GetDataRowColDbl(it8.get(), row, 1));
  }
  return back;
}

// Gives the path for runs with --record rec and for a client's first job. `clientFolder` is the
// encoded folder name, not the client's name: a/b needs a%2Fb.
std::filesystem::path recordOf(const std::filesystem::path& folder,
                               const std::string& clientFolder,
                               int sensor = 1) {
  return folder / "rec" / clientFolder / ("job-1-sensor-" + std::to_string(sensor) + ".ti3");
}

// Names that the old folder naming took for one folder, each client's job
// played with its own deviation: every record holds its own client's values.
TEST(ColourCommandTest, ClientsWhoseNamesLookAlikeKeepRecordsOfTheirOwn) {
  const auto folder = scratchFolder();
  writeFile(folder / "c3.cie", labChartText(kAsymmetric));
  // A slash becomes %2F and a dot %2E, their ASCII codes in hexadecimal, while underscores stay.
  // So a/b and a_b get different folders, as do three dots and three underscores.
  const struct {
    std::string client;
    std::string folder;
    double offset;
  } clients[] = {
      {"a/b", "a%2Fb", 1}, {"a_b", "a_b", 2}, {"...", "%2E%2E%2E", 3}, {"___", "___", 4}};
  std::string scenario;
  for (const auto& client : clients) {
    // Each client leaves before the next subscribes, so a chart reaches one client and is job 1
    // for it. Without the unsubscribe, a/b would also receive the charts meant for the others.
    scenario += "{\"subscribe\": \"" + client.client + "\"}\n{\"chart\": {\"file\": \"c3.cie\", " +
                "\"sensors\": [{\"L\": " + std::to_string(client.offset) + "}]}}\n" +
                "{\"unsubscribe\": \"" + client.client + "\"}\n";
  }
  writeFile(folder / "s.jsonl", scenario);
  // With --clients 0 there is no default client, and the subscriptions in the scenario are the
  // whole audience.
  const Outcome outcome = host(folder, "--clients 0 --record rec s.jsonl");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (const auto& client : clients) {
    SCOPED_TRACE(client.client);
    const auto back = readBack(recordOf(folder, client.folder));
    ASSERT_TRUE(back);
    EXPECT_THAT(back->descriptor, HasSubstr("client " + client.client + ", job 1"));
    ASSERT_EQ(back->lightness.size(), kAsymmetric.size());
    // The offset identifies the owner: a record overwritten by another client's would be off by at
    // least 1 in L*.
    EXPECT_DOUBLE_EQ(back->lightness[0], kAsymmetric[0].lab.lightness + client.offset);
  }
}

TEST(ColourCommandTest, TheReportCannotReplaceARecordOfTheSameRun) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kAsymmetric));
  // The first two spell the same record, the second through . and .., so comparing the names as
  // text would miss it. The third is the folder that holds the records.
  for (const char* report : {"rec/client-1/job-1-sensor-1.ti3",
                             "rec/./client-1/../client-1/job-1-sensor-1.ti3", "rec/client-1"}) {
    SCOPED_TRACE(report);
    // Each pass records into the same rec folder, hence --overwrite, which must still not let the
    // report take a record's place.
    const Outcome outcome =
        host(folder, std::string("--chart c.cie --record rec --overwrite --report ") + report);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr(std::string("zelk-host: cannot write ") + report + ": "));
    // The run fails with status 1, yet its record must be there with its seven patches.
    const auto back = readBack(recordOf(folder, "client-1"));
    ASSERT_TRUE(back) << "the record is still a CGATS file";
    EXPECT_EQ(back->ids.size(), kAsymmetric.size());
  }
  EXPECT_EQ(host(folder, "--chart c.cie --record rec --overwrite --report rec/report.html").status,
            0)
      << "a report beside the records is another file";
}

// Quotes, line ends and a NUL in a client's name, and a quote in the chart's
// name, stay inside the DESCRIPTOR: each record is one table holding what
// the client received.
TEST(ColourCommandTest, NamesCannotForgeTheHeaderOrTheTableOfARecord) {
  const auto folder = scratchFolder();
  writeFile(folder / "x\"y.cie", labChartText(kAsymmetric));
  // Two layers of escapes are at work: the C++ literal yields JSON escapes, and the JSON yields a
  // real quote, line ends and a NUL. Written out raw, the quote would close the DESCRIPTOR and the
  // lines after it would form a table with the single row EVIL.
  const std::string forged =
      "inj\\\"\\nBEGIN_DATA_FORMAT\\nSAMPLE_ID LAB_L LAB_A LAB_B\\nEND_DATA_FORMAT\\n"
      "BEGIN_DATA\\nEVIL 99 99 99\\nEND_DATA\\n\\\"\\u0000cut";
  writeFile(folder / "s.jsonl",
            "{\"subscribe\": \"" + forged + "\"}\n" + "{\"chart\": {\"file\": \"x\\\"y.cie\"}}\n");
  const Outcome outcome = host(folder, "--clients 0 --record rec s.jsonl");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::vector<std::filesystem::path> records;
  // The records are found by walking the folder, so the test does not depend on how such a name is
  // encoded. One client with four sensors makes four files.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "rec")) {
    if (entry.is_regular_file()) {
      records.push_back(entry.path());
    }
  }
  ASSERT_EQ(records.size(), 4u);
  for (const auto& record : records) {
    SCOPED_TRACE(record.string());
    const auto back = readBack(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->tables, 1);
    EXPECT_THAT(back->descriptor,
                testing::StartsWith("client inj\\x22\\nBEGIN_DATA_FORMAT\\nSAMPLE_ID"));
    // The word after the NUL shows that the name was not cut short there, as it would be if it
    // were handled as a C string.
    EXPECT_THAT(back->descriptor, HasSubstr("\\x22\\x00cut, job 1, sensor "));
    EXPECT_THAT(back->descriptor, HasSubstr(", chart x\\x22y.cie"));
    EXPECT_EQ(back->ids, (std::vector<std::string>{"G7", "A1", "Z2", "M4", "B9", "K0", "C3"}));
  }
}

// SAMPLE_IDs that the format holds only quoted: each reads back the same,
// in the record and as --verify names it, whole lines of text.
TEST(ColourCommandTest, SampleIdsOfAnyShapeReadBackAndShowWhole) {
  const auto folder = scratchFolder();
  // The shapes include a tab, numbers whose zeros would be lost if read as numbers, the comment
  // sign #, both kinds of quote, a terminal escape, bytes that are not UTF-8 and a long name.
  const std::vector<std::string> ids{"tab\there",  "007",         "1.50",
                                     "#x",         "a\"b",        "it's q",
                                     "esc\x1b[2J", "bad\xff\xfe", std::string(150, 'L')};
  std::string chart =
      "CGATS.17\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L LAB_A LAB_B\n"
      "END_DATA_FORMAT\nNUMBER_OF_SETS " +
      std::to_string(ids.size()) + "\nBEGIN_DATA\n";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // An id is wrapped in the kind of quote that it does not contain: a"b goes in single quotes
    // and it's q in double ones. An id with both kinds could not be written this way, so the list
    // must not gain one.
    const char quote = ids[i].find('"') == std::string::npos ? '"' : '\'';
    chart += quote + ids[i] + quote + " " + std::to_string(20 + i) + " 1 2\n";
  }
  writeFile(folder / "ids.cie", chart + "END_DATA\n");
  // The largest difference falls on the last, long SAMPLE_ID: its L* is the
  // nearest to 50.
  const std::string offsets = " --sensor-offset 1:0.5,0,0 --sensor-offset 2:0.5,0,0";
  const Outcome text = host(folder, "--chart ids.cie --record rec --verify" + offsets);
  ASSERT_EQ(text.status, 0) << text.err;
  const auto back = readBack(recordOf(folder, "client-1"));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->ids, ids);
  // From the first verification line to the end of the output, each line must be a heading, the
  // column titles or a row that ends in a number. An id that broke its row in two would leave a
  // piece that fits none of these.
  for (const std::string& line :
       zelk::testing::linesOf(text.out.substr(text.out.find("verification client-1")))) {
    EXPECT_THAT(line,
                testing::AnyOf(testing::StartsWith("verification "),
                               testing::StartsWith("             patches"),
                               testing::ContainsRegex("^  (sensor [1-4]|agreement) .* +[0-9]+$")))
        << line;
  }
  EXPECT_THAT(text.out, testing::ContainsRegex(std::string(150, 'L') + " +[0-9]+\\.[0-9]{2} +0\n"));
  // The ids with invalid bytes now go through JSON, where nlohmann's dump throws on them by
  // default. One client with four sensors must still give four events.
  const Outcome jsonl = host(folder, "--chart ids.cie --verify --format jsonl" + offsets);
  ASSERT_EQ(jsonl.status, 0) << jsonl.err;
  EXPECT_EQ(events(jsonl.out, "verification").size(), 4u);
}

// A chart with non-UTF-8 SAMPLE_IDs played with --verify --format jsonl:
// the events are JSON, the bad bytes replaced.
TEST(ColourCommandTest, SampleIdsThatAreNotUtf8AreReplacedInJsonEvents) {
  const auto folder = scratchFolder();
  writeFile(folder / "u.cie", labChartText({{"\"\xff\xfe\"", {50, 10, -10}}, {"ok", {60, 0, 0}}}));
  // Sensor 1 is 5 off in L* on both patches, and the difference is larger for the patch nearer to
  // L* 50. That is the first one, so its unreadable id is the one that the event has to name.
  const Outcome outcome =
      host(folder, "--chart u.cie --verify --format jsonl --sensor-offset 1:5,0,0 --report r.html");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto verifications = events(outcome.out, "verification");
  ASSERT_EQ(verifications.size(), 4u);
  // Each of the two bad bytes becomes one U+FFFD, which is EF BF BD in UTF-8.
  EXPECT_EQ(verifications[0]["max_id"], "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_TRUE(std::filesystem::exists(folder / "r.html"));
}

TEST(ColourCommandTest, ClientNamesCannotForgeLinesOfTheVerification) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kAsymmetric));
  writeFile(
      folder / "s.jsonl",
      "{\"subscribe\": \"x\\nFAKE LINE job 1\\u001b[31m\"}\n{\"chart\": {\"file\": \"c.cie\"}}\n");
  const Outcome outcome = host(folder, "--clients 0 --verify s.jsonl");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The line end and the escape character must come out as visible text, so the name can neither
  // start a line nor colour the terminal.
  EXPECT_THAT(outcome.out, HasSubstr("verification x\\nFAKE LINE job 1\\x1b[31m job 1 (chart"));
  EXPECT_THAT(outcome.out, testing::Not(testing::ContainsRegex("(^|\n)FAKE")));
}

// Runs zelk-host as host() does, with a limit of `bytes` on the size of
// the files that it writes, which stands in for a full disk: writes beyond
// it fail with EFBIG. The host inherits the limit, and SIGXFSZ ignored.
Outcome hostWithFileLimit(const std::filesystem::path& folder,
                          const std::string& arguments,
                          rlim_t bytes) {
  rlimit before{};
  getrlimit(RLIMIT_FSIZE, &before);
  rlimit limited = before;
  limited.rlim_cur = bytes;
  // The signal is ignored before the limit is lowered, because its default action ends the
  // process. An ignored signal stays ignored across exec, so the host gets the EFBIG error instead
  // of being killed.
  const auto handler = std::signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &limited);
  Outcome outcome = host(folder, arguments);
  // The limit goes back up before the signal's old handler returns, so no write meets the low
  // limit with the handler in place. Raising it needs no privilege, since only the soft limit was
  // lowered.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, handler);
  return outcome;
}

TEST(ColourCommandTest, AFullDiskFailsWithItsReasonAndLeavesNoPartialFile) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kAsymmetric));
  // Forty clients: their events (51 KiB) fit in 64 KiB, the verification
  // that follows (186 KiB) does not.
  const Outcome verify =
      hostWithFileLimit(folder, "--chart c.cie --clients 40 --format jsonl --verify", 64 * 1024);
  EXPECT_EQ(verify.status, 1);
  // The whole of standard error is compared, so the failure must be reported once and with nothing
  // else beside it.
  EXPECT_EQ(verify.err, "zelk-host: cannot write the verification: File too large\n");
  // Each record of a 2,000-patch chart is about 40 KiB: none fits.
  std::vector<Patch> patches;
  for (int i = 0; i < 2000; ++i) {
    patches.push_back({"P" + std::to_string(i), {50, 1, 2}});
  }
  writeFile(folder / "big.cie", labChartText(patches));
  const Outcome record =
      hostWithFileLimit(folder, "--chart big.cie --record rec --report r.html", 24 * 1024);
  EXPECT_EQ(record.status, 1);
  EXPECT_THAT(record.err, HasSubstr("/job-1-sensor-1.ti3: File too large"));
  // The report is still attempted after the records have failed, and its failure gets a message of
  // its own.
  EXPECT_THAT(record.err, HasSubstr("cannot write r.html: File too large"));
  // Neither a temporary file nor a record under its final name may remain, so a reader cannot take
  // a cut-off record for a complete one.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    EXPECT_THAT(entry.path().string(), testing::Not(testing::EndsWith(".tmp")));
    EXPECT_THAT(entry.path().string(), testing::Not(testing::EndsWith(".ti3")));
  }
  EXPECT_FALSE(std::filesystem::exists(folder / "r.html"));
}

// Charts from a pipe, standard input and a FIFO, which can be read once.
TEST(ColourCommandTest, ChartsAreReadOnceFromWhateverThePathNames) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kAsymmetric));
  ASSERT_EQ(::mkfifo((folder / "fifo").c_str(), 0600), 0);
  // `before` goes in front of the host's command in the shell, and `chart` may carry a
  // redirection. The FIFO's writer runs in the background, because opening a FIFO for writing
  // waits for a reader and the host would otherwise not start.
  const struct {
    const char* before;
    const char* chart;
  } cases[] = {{"cat c.cie | ", "/dev/stdin"},
               {"", "/dev/stdin <c.cie"},
               {"(cat c.cie >fifo &) && ", "fifo"}};
  for (const auto& testCase : cases) {
    const Outcome outcome =
        host(folder, std::string("--chart ") + testCase.chart + " --verify", testCase.before);
    EXPECT_EQ(outcome.status, 0) << testCase.chart << ": " << outcome.err;
    // Seven patches with a difference of 0.00 show that the whole chart arrived in the one read. A
    // second read of the pipe would find it empty.
    EXPECT_THAT(outcome.out, HasSubstr("  sensor 1         7     0.00"));
  }
}

}  // namespace
