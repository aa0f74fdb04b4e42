// Reading chart files, planning the messages that play a chart, and loading
// the charts of a scenario's chart steps as it is read.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "host/colour/chart_error.h"
#include "host/colour/chart_file.h"
#include "host/colour/chart_play.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using testing::HasSubstr;
using zelk::host::Chart;
using zelk::host::ChartStep;
using zelk::host::Patch;
using zelk::host::colour::ChartError;
using namespace zelk::host::colour::testing;

TEST(ChartFileTest, ReadsLabChartsInFileOrder) {
  const auto file = writeFile(scratchFolder() / "lab.cie",
                              labChartText({{"Z9", {95.5, -0.25, 2}}, {"A1", {20, 60.5, -40}}}));
  const Chart chart = zelk::host::colour::readChartFile(file, "lab.cie");
  EXPECT_EQ(chart.name, "lab.cie");
  ASSERT_EQ(chart.patches.size(), 2u);
  EXPECT_EQ(chart.patches[0].id, "Z9");
  EXPECT_DOUBLE_EQ(chart.patches[0].lab.a, -0.25);
  EXPECT_EQ(chart.patches[1].id, "A1");
  EXPECT_DOUBLE_EQ(chart.patches[1].lab.lightness, 20);
}

TEST(ChartFileTest, ConvertsXyzToLabRelativeToD50) {
  const auto file = writeFile(scratchFolder() / "xyz.ti3",
                              "CTI3\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\n"
                              "SAMPLE_ID XYZ_X XYZ_Y XYZ_Z\nEND_DATA_FORMAT\nNUMBER_OF_SETS 2\n"
                              "BEGIN_DATA\nW 96.42 100 82.49\nR 41.2 21.3 1.9\nEND_DATA\n");
  const Chart chart = zelk::host::colour::readChartFile(file, "xyz.ti3");
  ASSERT_EQ(chart.patches.size(), 2u);
  EXPECT_NEAR(chart.patches[0].lab.lightness, 100.0, 1e-3);
  EXPECT_NEAR(chart.patches[0].lab.a, 0.0, 1e-2);
  EXPECT_NEAR(chart.patches[0].lab.b, 0.0, 1e-2);
  const cmsCIEXYZ red{0.412, 0.213, 0.019};
  cmsCIELab expected;
  cmsXYZ2Lab(cmsD50_XYZ(), &expected, &red);
  EXPECT_DOUBLE_EQ(chart.patches[1].lab.lightness, expected.L);
  EXPECT_DOUBLE_EQ(chart.patches[1].lab.a, expected.a);
  EXPECT_DOUBLE_EQ(chart.patches[1].lab.b, expected.b);
}

TEST(ChartFileTest, BadChartsSayWhatIsWrong) {
  const auto folder = scratchFolder();
  const std::string header = "CTI3\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\n";
  const struct {
    const char* name;
    std::string text;
    const char* expected;
  } cases[] = {
      {"no-id.cie",
       header + "LAB_L LAB_A LAB_B X\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n1 2 3 4\n"
                "END_DATA\n",
       "no-id.cie has no SAMPLE_ID field"},
      {"no-lab.cie",
       header + "SAMPLE_ID RGB_R RGB_G RGB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n"
                "A 1 2 3\nEND_DATA\n",
       "has neither LAB_L LAB_A LAB_B nor XYZ_X XYZ_Y XYZ_Z"},
      {"word.cie",
       header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 2\nBEGIN_DATA\n"
                "A 1 2 3\nB 50 dark 3\nEND_DATA\n",
       "word.cie data line 2 (B): LAB_A dark is not a number"},
      {"nan.cie",
       header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 2\nBEGIN_DATA\n"
                "A 1 2 3\nB 50 2 inf\nEND_DATA\n",
       "nan.cie data line 2 (B): LAB_B inf is not a number"},
      {"twice.cie",
       header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 3\nBEGIN_DATA\n"
                "A 1 2 3\nB 1 2 3\nA 4 5 6\nEND_DATA\n",
       "twice.cie data line 3: SAMPLE_ID A also names data line 1"},
      {"empty.cie", header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\n",
       "empty.cie holds no patches"},
      {"garbage.cie", "this is not a chart {\n", "garbage.cie is not a CGATS file"},
      {"nothing.cie", "", "nothing.cie is empty"},
      {"sets.cie",
       header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS " +
           std::string(92, '1') + "\n",
       "more than the 32766 patches that a chart may have"},
      {"quote-and-space.cie",
       header + "SAMPLE_ID LAB_L LAB_A LAB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\n"
                "'a\" b' 1 2 3\nEND_DATA\n",
       "quote-and-space.cie data line 1: SAMPLE_ID a\" b cannot be written to a record"},
  };
  for (const auto& testCase : cases) {
    writeFile(folder / testCase.name, testCase.text);
    std::string message = "no error";
    try {
      zelk::host::colour::readChartFile(folder / testCase.name, testCase.name);
    } catch (const ChartError& error) {
      message = error.what();
    }
    EXPECT_THAT(message, HasSubstr(testCase.expected)) << testCase.name;
  }
  EXPECT_THROW(zelk::host::colour::readChartFile(folder / "missing.cie", "missing.cie"),
               ChartError);
}

TEST(ChartFileTest, ReadsTheInstalledReferenceCharts) {
  const std::filesystem::path folder = "/usr/share/color/argyll/ref";
  if (!std::filesystem::exists(folder / "ColorChecker.cie")) {
    GTEST_SKIP() << "no reference charts in " << folder;
  }
  const Chart checker =
      zelk::host::colour::readChartFile(folder / "ColorChecker.cie", "ColorChecker.cie");
  ASSERT_EQ(checker.patches.size(), 24u);
  EXPECT_EQ(checker.patches.front().id, "A01");
  EXPECT_DOUBLE_EQ(checker.patches.front().lab.lightness, 37.99);
  EXPECT_EQ(checker.patches.back().id, "D06");
  EXPECT_DOUBLE_EQ(checker.patches.back().lab.b, -0.97);
  for (const char* name : {"QPcard_201.cie", "SpyderChecker24.cie", "CMP_Digital_Target-4.cie"}) {
    EXPECT_FALSE(zelk::host::colour::readChartFile(folder / name, name).patches.empty()) << name;
  }
}

Chart numberedChart(std::size_t size) {
  Chart chart{"numbered", {}};
  for (std::size_t i = 0; i < size; ++i) {
    chart.patches.push_back({"P" + std::to_string(i), {10.0 + static_cast<double>(i), -5.5, 7.25}});
  }
  return chart;
}

TEST(ChartPlayTest, PatchesGoOutInChartOrderAtMostPerMessageWithJobFlags) {
  const struct {
    std::size_t patches;
    int perMessage;
    std::vector<std::size_t> sizes;
  } cases[] = {{50, 23, {23, 23, 4}}, {23, 23, {23}}, {1, 23, {1}}, {7, 3, {3, 3, 1}}};
  for (const auto& testCase : cases) {
    SCOPED_TRACE(std::to_string(testCase.patches) + " patches, " +
                 std::to_string(testCase.perMessage) + " per message");
    ChartStep step;
    step.patchesPerMessage = testCase.perMessage;
    const auto messages = zelk::host::colour::planMessages(numberedChart(testCase.patches), step);
    EXPECT_EQ(messages.size(), testCase.sizes.size());
    std::uint16_t expectedLightness = 1000;
    for (std::size_t m = 0; m < std::min(messages.size(), testCase.sizes.size()); ++m) {
      SCOPED_TRACE("message " + std::to_string(m));
      EXPECT_EQ(messages[m].first, m == 0);
      EXPECT_EQ(messages[m].last, m + 1 == messages.size());
      EXPECT_FALSE(messages[m].invalid);
      const auto& sensor = (*messages[m].sensors)[3];
      EXPECT_EQ(sensor.lightness.size(), testCase.sizes[m]);
      for (const std::uint16_t lightness : sensor.lightness) {
        EXPECT_EQ(lightness, expectedLightness);
        expectedLightness += 100;
      }
    }
  }
}

// The chart's patches are L* 10 and 11, a* -5.5, b* 7.25; the engine sends
// round(L* x 100) and round((v + 127) x 100).
TEST(ChartPlayTest, EachSensorAddsItsDeviationEncodedAsTheEngineDoes) {
  ChartStep step;
  step.deviations[1] = {0.5, -1.25, 2.0};
  const auto messages = zelk::host::colour::planMessages(numberedChart(2), step);
  ASSERT_EQ(messages.size(), 1u);
  const auto& sensors = *messages[0].sensors;
  EXPECT_EQ(sensors[0].lightness, (std::vector<std::uint16_t>{1000, 1100}));
  EXPECT_EQ(sensors[0].a, (std::vector<std::uint16_t>{12150, 12150}));
  EXPECT_EQ(sensors[0].b, (std::vector<std::uint16_t>{13425, 13425}));
  EXPECT_EQ(sensors[1].lightness, (std::vector<std::uint16_t>{1050, 1150}));
  EXPECT_EQ(sensors[1].a, (std::vector<std::uint16_t>{12025, 12025}));
  EXPECT_EQ(sensors[1].b, (std::vector<std::uint16_t>{13625, 13625}));
  EXPECT_EQ(sensors[2].b, sensors[0].b);
  EXPECT_EQ(sensors[3].a, sensors[0].a);
}

TEST(ChartPlayTest, AValueOutsideTheEncodableRangeIsAnErrorNamingPatchAndSensor) {
  const struct {
    int sensor;
    zelk::host::LabValue deviation;
    const char* expected;
  } cases[] = {
      {0, {-10.5, 0, 0}, "patch P0, sensor 1: L* -0.50 is out of the encodable range (0 to"},
      {2, {0, -121.6, 0}, "patch P0, sensor 3: a* -127.10 is out of the encodable range"},
      {3, {0, 0, 600}, "patch P0, sensor 4: b* 607.25 is out of the encodable range"},
      {1, {650, 0, 0}, "patch P0, sensor 2: L* 660.00"},
  };
  for (const auto& testCase : cases) {
    ChartStep step;
    step.deviations[testCase.sensor] = testCase.deviation;
    std::string message = "no error";
    try {
      zelk::host::colour::planMessages(numberedChart(2), step);
    } catch (const ChartError& error) {
      message = error.what();
    }
    EXPECT_THAT(message, HasSubstr(testCase.expected));
  }
}

TEST(ChartPlayTest, LoadingResolvesARelativeFileAgainstTheScenarioFolder) {
  const auto folder = scratchFolder();
  std::filesystem::create_directories(folder / "charts");
  writeFile(folder / "charts" / "two.cie", labChartText({{"A", {50, 1, 2}}, {"B", {60, 3, 4}}}));
  ChartStep step;
  step.file = "charts/two.cie";
  const auto play = zelk::host::colour::loadChart(step, folder);
  ASSERT_TRUE(play.ok()) << play.status().message();
  ASSERT_EQ(play.value()->chart->patches.size(), 2u);
  EXPECT_EQ(play.value()->chart->name, "charts/two.cie");
  EXPECT_EQ(play.value()->messages.size(), 1u);
  step.file = (folder / "charts" / "two.cie").string();
  const auto absolute = zelk::host::colour::loadChart(step, "/nowhere");
  ASSERT_TRUE(absolute.ok()) << absolute.status().message();
  EXPECT_EQ(absolute.value()->chart->patches.size(), 2u);
  step.file = "charts/none.cie";
  const auto missing = zelk::host::colour::loadChart(step, folder);
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.status().message(), HasSubstr("cannot read charts/none.cie"));
}

// The scenario reader loads each chart step's chart through the loader as
// it reads the step, and the compact steps keep it beside the step's
// record: each chart step gets its own, the other steps are untouched, and a
// bad chart names its line.
TEST(ChartPlayTest, LoadingGivesEachChartStepOfTheScenarioItsOwnChart) {
  const auto folder = scratchFolder();
  writeFile(folder / "one.cie", labChartText({{"A", {50, 1, 2}}}));
  writeFile(folder / "two.cie", labChartText({{"B", {60, 3, 4}}, {"C", {70, 5, 6}}}));
  const zelk::host::ReadOptions options{.chartLoader = zelk::host::colour::chartLoader(folder)};
  const auto scenario = zelk::host::parseScenario(
      "{\"chart\": {\"file\": \"two.cie\"}}\n{\"subscribe\": \"x\"}\n"
      "{\"chart\": {\"file\": \"one.cie\"}}\n",
      "s.jsonl", options);
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors);
  ASSERT_EQ(scenario.steps.size(), 3u);
  const auto first = std::get<ChartStep>(scenario.steps[0].action);
  const auto third = std::get<ChartStep>(scenario.steps[2].action);
  ASSERT_TRUE(first.play && third.play);
  EXPECT_EQ(first.play->chart->patches.size(), 2u);
  EXPECT_EQ(third.play->chart->patches.at(0).id, "A");
  EXPECT_EQ(std::get<zelk::host::SubscribeStep>(scenario.steps[1].action).client, "x");

  const auto bad = zelk::host::parseScenario(
      "{\"chart\": {\"file\": \"one.cie\"}}\n{\"chart\": {\"file\": \"none.cie\"}}\n", "s.jsonl",
      options);
  ASSERT_EQ(bad.errors.size(), 1u);
  EXPECT_THAT(bad.errors[0], testing::StartsWith("s.jsonl:2: chart: cannot read none.cie"));
  EXPECT_TRUE(bad.steps.empty());
}

}  // namespace
