// zelk-host's colour workflow on the reference charts that colour tools
// ship (argyll-ref), checked by those tools run as programs: every chart
// played in the messages that the engine sends and recorded whole,
// colverify's figures for each colour difference that it offers, by
// SAMPLE_ID and by SAMPLE_LOC, and a profile that colprof builds straight
// from a record. Each test skips when the charts or the tool are missing.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <nlohmann/json.hpp>

#include "host/colour/chart_file.h"
#include "host/colour/lcms_context.h"
#include "tests/host/colour/colour_host_process.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using namespace zelk::host::colour::testing;

const std::filesystem::path kReference = "/usr/share/color/argyll/ref";

bool referenceChartsInstalled() {
  return std::filesystem::exists(kReference / "ColorChecker.cie") &&
         std::filesystem::exists(kReference / "ECI2002.ti2");
}

std::filesystem::path recordOf(const std::filesystem::path& folder, int sensor) {
  return folder / "client-1" / ("job-1-sensor-" + std::to_string(sensor) + ".ti3");
}

// The NUMBER_OF_SETS of the CGATS file `file`, which zelk-host wrote.
double setsOf(const std::filesystem::path& file) {
  const zelk::host::colour::It8Handle it8(cmsIT8LoadFromFile(nullptr, file.c_str()));
  return it8 ? cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS") : -1.0;
}

// Each chart of the set is played in messages of 16, 19 or 23 patches, the
// first and last flagged, with no fatal report, and recorded with exactly
// its own patches: the padding that fills a message is left out.
TEST(ReferenceChartTest, EveryChartPlaysInTheEnginesSizesAndIsRecordedWhole) {
  if (!referenceChartsInstalled()) {
    GTEST_SKIP() << "no reference charts in " << kReference;
  }
  const auto folder = scratchFolder();
  std::size_t played = 0;
  for (const auto& entry : std::filesystem::directory_iterator(kReference)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".cie" && extension != ".ti1" && extension != ".ti2") {
      continue;
    }
    SCOPED_TRACE(entry.path().string());
    const auto chart = zelk::host::colour::readChartFile(entry.path(), "chart");
    const std::string records = "rec-" + std::to_string(++played);
    const Outcome outcome =
        host(folder, "--chart '" + entry.path().string() + "' --format jsonl --record " + records);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_THAT(events(outcome.out, "fatal"), testing::IsEmpty());
    const auto measurements = events(outcome.out, "measurement");
    ASSERT_FALSE(measurements.empty());
    EXPECT_EQ(measurements.front()["first"], true);
    EXPECT_EQ(measurements.back()["last"], true);
    std::size_t sent = 0;
    for (const auto& measurement : measurements) {
      const std::size_t size = measurement["sensors"][0].size();
      EXPECT_THAT(size, testing::AnyOf(16u, 19u, 23u));
      sent += size;
    }
    EXPECT_GE(sent, chart.patches.size());
    EXPECT_LT(sent, chart.patches.size() + 23) << "padding fills one message at most";
    for (int sensor = 1; sensor <= 4; ++sensor) {
      EXPECT_EQ(setsOf(recordOf(folder / records, sensor)),
                static_cast<double>(chart.patches.size()))
          << "sensor " << sensor;
    }
  }
  EXPECT_GE(played, 16u);
}

// colverify, given the chart and a record, finds the same mean and largest
// difference as --verify: by SAMPLE_ID on ColorChecker.cie, by SAMPLE_LOC on
// ECI2002.ti2 (whose padding patches share SAMPLE_ID 0), for CIEDE2000,
// CIE94 and CIE76.
TEST(ReferenceChartTest, ColverifyAgreesForEachDifferenceItOffersByIdAndByLocation) {
  if (!referenceChartsInstalled() || !colverifyInstalled()) {
    GTEST_SKIP() << "colverify or the reference charts are not installed";
  }
  const auto folder = scratchFolder();
  const struct {
    const char* chart;
    const char* match;
  } charts[] = {{"ColorChecker.cie", ""}, {"ECI2002.ti2", "-l "}};
  const struct {
    const char* deltaE;
    const char* option;
  } formulas[] = {{"2000", "-k"}, {"94", "-c"}, {"76", ""}};
  for (const auto& chart : charts) {
    for (const auto& formula : formulas) {
      SCOPED_TRACE(std::string(chart.chart) + " --delta-e " + formula.deltaE);
      const std::filesystem::path file = kReference / chart.chart;
      const Outcome outcome =
          host(folder, "--chart " + file.string() + " --format jsonl --quiet --verify --delta-e " +
                           formula.deltaE +
                           " --record rec --overwrite --sensor-offset 2:1.5,0,-0.5 "
                           "--sensor-offset 3:-0.75,3.25,2 --sensor-offset 4:0,-6,12.5");
      ASSERT_EQ(outcome.status, 0) << outcome.err;
      const auto verifications = events(outcome.out, "verification");
      ASSERT_EQ(verifications.size(), 4u);
      for (const auto& verification : verifications) {
        const int sensor = verification["sensor"];
        SCOPED_TRACE("sensor " + std::to_string(sensor));
        EXPECT_EQ(verification["formula"], formula.deltaE);
        const auto figures = colverify(file, recordOf(folder / "rec", sensor),
                                       std::string(chart.match) + formula.option);
        ASSERT_TRUE(figures);
        EXPECT_NEAR(figures->first, verification["max"].get<double>(), 0.001);
        EXPECT_NEAR(figures->second, verification["mean"].get<double>(), 0.001);
      }
      EXPECT_GT(verifications[3]["mean"].get<double>(), 3.0) << "sensor 4 is far off";
    }
  }
}

// The average error that profcheck prints for `measurements` against
// `profile`; nothing when it printed none.
std::optional<double> profcheckAverage(const std::filesystem::path& measurements,
                                       const std::filesystem::path& profile) {
  const auto printed = commandOutput("profcheck '" + measurements.string() + "' '" +
                                     profile.string() + "' 2>/dev/null");
  double peak = 0.0;
  double average = 0.0;
  const auto at = printed ? printed->find("errors: max. = ") : std::string::npos;
  if (at == std::string::npos ||
      std::sscanf(printed->c_str() + at, "errors: max. = %lf, avg. = %lf", &peak, &average) != 2) {
    return std::nullopt;
  }
  return average;
}

// colprof builds a profile straight from a record of a CMYK chart, with no
// other file, and profcheck finds the profile close to that record; the
// record of a sensor that measured 3 L* less is far from it, so the profile
// is one of the measurement, not of the chart.
TEST(ReferenceChartTest, ColprofBuildsAProfileStraightFromARecordOfACmykChart) {
  if (!referenceChartsInstalled() || !installed("colprof") || !installed("profcheck")) {
    GTEST_SKIP() << "colprof, profcheck or the reference charts are not installed";
  }
  const auto folder = scratchFolder();
  const Outcome outcome = host(folder, "--chart " + (kReference / "ECI2002.ti2").string() +
                                           " --quiet --record rec --sensor-offset 1:3,0,0");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  std::filesystem::copy_file(recordOf(folder / "rec", 1), folder / "measured.ti3");
  const auto profiled = commandOutput("cd '" + folder.string() +
                                      "' && colprof -ql -D measured measured >/dev/null 2>&1 "
                                      "&& echo built");
  ASSERT_EQ(profiled, "built\n");
  const auto own = profcheckAverage(folder / "measured.ti3", folder / "measured.icc");
  const auto other = profcheckAverage(recordOf(folder / "rec", 2), folder / "measured.icc");
  ASSERT_TRUE(own && other);
  EXPECT_LT(*own, 1.0);
  EXPECT_GT(*other, 2.0);
}

}  // namespace
