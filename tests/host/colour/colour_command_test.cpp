// zelk-host's colour workflow run as a program: chart steps played through
// the module, the records read back, the verification events and exit
// statuses, and bad charts refused before anything runs.

#include <array>
#include <cmath>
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

namespace {

using testing::HasSubstr;
using zelk::host::Patch;
using namespace zelk::host::colour::testing;

// Seven patches, none alike, in no sorted order; played three per message.
const std::vector<Patch> kAsymmetric{{"G7", {71.25, 12.5, -3.75}}, {"A1", {22.5, -40.25, 18}},
                                     {"Z2", {95.5, 0.25, 1.5}},    {"M4", {48.75, 60.5, 44.25}},
                                     {"B9", {33, -8.5, -55.25}},   {"K0", {60, 70, -20.5}},
                                     {"C3", {15.25, 2, 3}}};

// Expects the record `file` to hold kAsymmetric's patches in chart order,
// each the chart's value plus `deviation` in the engine's steps of 0.01 (the
// module computes u / 100 - 127, the two-decimal value give or take a last
// bit, and the file holds it with two decimals); a file that cannot be read
// or holds another number of patches ends the check of this file only.
void expectRecordHoldsTheAsymmetricChartPlus(const std::filesystem::path& file,
                                             const zelk::host::LabValue& deviation) {
  const zelk::host::colour::It8Handle it8(cmsIT8LoadFromFile(nullptr, file.c_str()));
  ASSERT_TRUE(it8) << file;
  ASSERT_EQ(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"), 7.0);
  for (int row = 0; row < 7; ++row) {
    const Patch& patch = kAsymmetric[row];
    EXPECT_EQ(cmsIT8GetDataRowCol(it8.get(), row, 0), patch.id);
    const double expected[] = {patch.lab.lightness + deviation.lightness, patch.lab.a + deviation.a,
                               patch.lab.b + deviation.b};
    for (int component = 0; component < 3; ++component) {
      const double recorded = cmsIT8GetDataRowColDbl(it8.get(), row, component + 1);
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
  writeFile(folder / "play.jsonl",
            "{\"subscribe\": \"../x\"}\n"
            "{\"chart\": {\"file\": \"charts/asym.cie\", \"patches_per_message\": 3, "
            "\"sensors\": [{}, {\"L\": 1.5}, {\"a\": -2.25}, {\"b\": 0.01}]}}\n");
  const std::array<zelk::host::LabValue, 4> deviations{
      {{0, 0, 0}, {1.5, 0, 0}, {0, -2.25, 0}, {0, 0, 0.01}}};
  const Outcome outcome = host(folder, "--format jsonl --record rec --verify play.jsonl");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto measurements = events(outcome.out, "measurement");
  ASSERT_EQ(measurements.size(), 6u) << "three messages for each of two clients";
  for (const std::string clientFolder : {"client-1", ".._x"}) {
    for (int sensor = 1; sensor <= 4; ++sensor) {
      SCOPED_TRACE(clientFolder + " sensor " + std::to_string(sensor));
      expectRecordHoldsTheAsymmetricChartPlus(
          folder / "rec" / clientFolder / ("job-1-sensor-" + std::to_string(sensor) + ".ti3"),
          deviations[sensor - 1]);
    }
  }
  const auto first = measurements.front();
  EXPECT_EQ(first["first"], true);
  EXPECT_EQ(first["last"], false);
  EXPECT_EQ(measurements.back()["last"], true);
  const auto verifications = events(outcome.out, "verification");
  ASSERT_EQ(verifications.size(), 8u);
  EXPECT_EQ(verifications[0]["client"], "../x");
  EXPECT_EQ(verifications[1]["sensor"], 2);
  EXPECT_EQ(verifications[1]["patches"], 7);
  EXPECT_GT(verifications[1]["mean"].get<double>(), 0.5);
  EXPECT_LT(verifications[0]["max"].get<double>(), 1e-9);
  EXPECT_EQ(events(outcome.out, "agreement").size(), 2u);
}

TEST(ColourCommandTest, AnOutsideToolAgreesWithVerifyOnTheReferenceChartAndTheRecords) {
  const std::string chart = "/usr/share/color/argyll/ref/ColorChecker.cie";
  if (!colverifyInstalled() || !std::filesystem::exists(chart)) {
    GTEST_SKIP() << "colverify or its reference charts are not installed";
  }
  const auto folder = scratchFolder();
  const Outcome outcome = host(folder, "--chart " + chart +
                                           " --format jsonl --record rec --verify "
                                           "--sensor-offset 2:1.5,0,-0.5 --sensor-offset "
                                           "3:-0.75,3.25,2 --sensor-offset 4:0,-6,12.5");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const auto verifications = events(outcome.out, "verification");
  ASSERT_EQ(verifications.size(), 4u);
  for (const auto& verification : verifications) {
    const int sensor = verification["sensor"];
    SCOPED_TRACE("sensor " + std::to_string(sensor));
    const auto figures = colverify(
        chart, folder / "rec" / "client-1" / ("job-1-sensor-" + std::to_string(sensor) + ".ti3"));
    EXPECT_TRUE(figures);
    if (figures) {
      EXPECT_NEAR(figures->first, verification["max"].get<double>(), 0.001);
      EXPECT_NEAR(figures->second, verification["mean"].get<double>(), 0.001);
    }
  }
  EXPECT_GT(verifications[3]["max"].get<double>(), 5.0) << "sensor 4 is far off";
}

TEST(ColourCommandTest, LimitsGiveExitStatusThree) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kAsymmetric));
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
    EXPECT_THAT(outcome.out, HasSubstr("verification client-1 job 1 (chart c.cie;"));
  }
}

TEST(ColourCommandTest, BadChartsAndOptionsExitTwoNamingStepAndProblemBeforeAnythingRuns) {
  const auto folder = scratchFolder();
  writeFile(folder / "ok.cie", labChartText(kAsymmetric));
  writeFile(folder / "twice.cie", labChartText({{"A", {1, 2, 3}}, {"A", {4, 5, 6}}}));
  writeFile(folder / "bad.jsonl",
            "{\"chart\": {\"file\": \"missing.cie\"}}\n"
            "{\"chart\": {\"file\": \"twice.cie\"}}\n"
            "{\"chart\": {\"file\": \"ok.cie\", \"sensors\": [{\"L\": -30}]}}\n"
            "{\"chart\": {\"file\": \"ok.cie\"}}\n");
  writeFile(folder / "syntax.jsonl",
            "{\"chart\": {\"file\": \"ok.cie\", \"patches_per_message\": 40}}\n");
  const Outcome syntax = host(folder, "syntax.jsonl");
  EXPECT_EQ(syntax.status, 2);
  EXPECT_THAT(
      syntax.err,
      HasSubstr("syntax.jsonl:1: chart.patches_per_message: must be an integer from 1 to 23"));
  const Outcome bad = host(folder, "bad.jsonl");
  EXPECT_EQ(bad.status, 2);
  EXPECT_THAT(bad.out, testing::IsEmpty()) << "nothing ran";
  EXPECT_THAT(bad.err, HasSubstr("bad.jsonl:1: chart: cannot read missing.cie"));
  EXPECT_THAT(bad.err, HasSubstr("bad.jsonl:2: chart: twice.cie data line 2: SAMPLE_ID A"));
  EXPECT_THAT(bad.err, HasSubstr("bad.jsonl:3: chart: patch A1, sensor 1: L* -7.50 is out of"));
  EXPECT_THAT(bad.err, testing::Not(HasSubstr(":4:")));
  const struct {
    const char* arguments;
    const char* expected;
  } cases[] = {
      {"--chart nowhere.cie", "--chart: cannot read nowhere.cie"},
      {"--chart ok.cie --sensor-offset 5:0,0,0", "--sensor-offset 5:0,0,0: must be S:dL,da,db"},
      {"--chart ok.cie --sensor-offset 1:0,0", "--sensor-offset 1:0,0: must be"},
      {"--chart ok.cie --sensor-offset 1:0,0,0,0", "--sensor-offset 1:0,0,0,0: must be"},
      {"--chart ok.cie bad.jsonl", "--chart plays a chart instead of a scenario"},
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
  EXPECT_EQ(host(folder, "--chart c.cie --report out/new/r.html").status, 0);
  EXPECT_THAT(slurp(folder / "out" / "new" / "r.html"), HasSubstr(">G7<br>"));
  const Outcome outcome = host(folder, "--chart c.cie --report out/new");
  EXPECT_EQ(outcome.status, 1) << "the report's name is a folder";
  EXPECT_THAT(outcome.err, HasSubstr("cannot write out/new"));
  EXPECT_THAT(host(folder, "--help").out,
              HasSubstr("Exit status 3 when a job played from a chart"));
}

}  // namespace
