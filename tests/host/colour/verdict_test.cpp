// Verdicts: the patch groups of a chart, each job held against its
// criteria, tolerance sets read from their files (the shipped example too),
// and the failure and verdict lines and event.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/colour/tolerances.h"
#include "host/colour/verdict.h"
#include "host/colour/verification.h"
#include "host/colour/verification_output.h"
#include "host/number_text.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using testing::HasSubstr;
using zelk::host::Chart;
using zelk::host::DeviceSpace;
using zelk::host::colour::Criterion;
using zelk::host::colour::DeltaE;
using zelk::host::colour::Measure;
using zelk::host::colour::PatchGroup;
using zelk::host::colour::RecordedJob;
using zelk::host::colour::VerifyOptions;

// A CMYK chart: paper, the cyan solid, the red overprint, a cyan tint, a
// grey made of CMY, a K tint, and one of no device value's group.
std::shared_ptr<const Chart> cmykChart() {
  // The chart is built through a pointer to non-const and becomes const on return, so the jobs
  // that share it cannot change it.
  auto chart = std::make_shared<Chart>(Chart{"groups.ti1"});
  chart->device = DeviceSpace::kCmyk;
  const struct {
    const char* id;
    zelk::host::LabValue lab;
    std::array<double, 4> cmyk;
  } patches[] = {{"paper", {95, 0.5, -2}, {0, 0, 0, 0}},   {"cyan", {55, -37, -50}, {100, 0, 0, 0}},
                 {"red", {48, 68, 48}, {0, 100, 100, 0}},  {"tint", {75, -15, -26}, {40, 0, 0, 0}},
                 {"grey", {60, 1, -1.5}, {50, 40, 40, 0}}, {"k50", {60, 0.3, 0.5}, {0, 0, 0, 50}},
                 {"brown", {40, 20, 30}, {20, 60, 80, 30}}};
  for (const auto& patch : patches) {
    chart->patches.push_back({patch.id, patch.lab});
    // The device values lie in one flat list, four for each patch in patch order. Those of "red",
    // at index 2, are entries 8 to 11. Patch and values must be appended together, or every later
    // patch would be given another's inks.
    chart->deviceValues.insert(chart->deviceValues.end(), patch.cmyk.begin(), patch.cmyk.end());
  }
  return chart;
}

// Asks inGroup about each patch in turn, so the names come out in chart order, which the
// ElementsAre checks rely on.
std::vector<std::string> members(const Chart& chart, PatchGroup group) {
  std::vector<std::string> names;
  for (std::size_t patch = 0; patch < chart.patches.size(); ++patch) {
    if (zelk::host::colour::inGroup(chart, patch, group)) {
      names.push_back(chart.patches[patch].id);
    }
  }
  return names;
}

TEST(PatchGroupTest, PaperSolidsAndGreysOfAChart) {
  // The CMYK chart has a near miss for the groups: "paper" has no ink that is partly on, yet it is
  // not a solid, and "tint" is a single ink at 40, so it is not one either.
  const auto cmyk = cmykChart();
  EXPECT_THAT(members(*cmyk, PatchGroup::kPaperWhite), testing::ElementsAre("paper"));
  EXPECT_THAT(members(*cmyk, PatchGroup::kSolids), testing::ElementsAre("cyan", "red"));
  EXPECT_THAT(members(*cmyk, PatchGroup::kGreys), testing::ElementsAre("grey", "k50"));
  EXPECT_EQ(members(*cmyk, PatchGroup::kAll).size(), 7u);
  Chart rgb{"rgb.ti2", {{"white", {96, 0, 0}}, {"blue", {30, 60, -100}}, {"mid", {50, 40, 10}}}};
  rgb.device = DeviceSpace::kRgb;
  // Three values for each patch here, and paper is full 100 in all channels, where in CMYK it is 0
  // in all. Blue at 0, 0, 100 is a solid, while "mid", with values in between, is not.
  rgb.deviceValues = {100, 100, 100, 0, 0, 100, 50, 20, 10};
  EXPECT_THAT(members(rgb, PatchGroup::kPaperWhite), testing::ElementsAre("white"));
  EXPECT_THAT(members(rgb, PatchGroup::kSolids), testing::ElementsAre("blue"));
  // This chart sets no device values. Paper cannot be told without them, but a neutral Lab value
  // is enough to make "white" a grey.
  Chart lab{"lab.cie", {{"white", {96, 0, 0}}, {"blue", {30, 60, -100}}}};
  EXPECT_TRUE(members(lab, PatchGroup::kPaperWhite).empty()) << "no device values, no paper";
  EXPECT_THAT(members(lab, PatchGroup::kGreys), testing::ElementsAre("white"));
}

// Sensor 2 reads every patch 2 L* high, sensor 3 the cyan solid 3 high,
// sensor 4 only "brown" 1 high.
RecordedJob job() {
  RecordedJob job{"client-1", 1, cmykChart(), {}, 0};
  for (int sensor = 0; sensor < 4; ++sensor) {
    for (std::uint32_t patch = 0; patch < job.chart->patches.size(); ++patch) {
      auto lab = job.chart->patches[patch].lab;
      // The offsets go by position: sensor index 1 is sensor 2, patch 1 is "cyan" and patch 6 is
      // "brown". Adding or moving patches in cmykChart would shift these offsets to other patches
      // and change the results expected below.
      lab.lightness += sensor == 1                 ? 2
                       : sensor == 2 && patch == 1 ? 3
                       : sensor == 3 && patch == 6 ? 1
                                                   : 0;
      job.sensors[sensor].push_back({lab, patch});
    }
  }
  return job;
}

// Sensors and agreement keep their defaults, under which a criterion is judged once for each of
// the four sensors. Tests that want otherwise set those fields afterwards.
Criterion criterion(PatchGroup group, Measure measure, double limit) {
  Criterion criterion;
  criterion.group = group;
  criterion.measure = measure;
  criterion.limit = limit;
  return criterion;
}

TEST(VerdictTest, EachSensorIsHeldAgainstEachCriterionOfItsGroup) {
  const std::vector<RecordedJob> jobs{job()};
  // With the 1976 formula, a difference in lightness alone is exactly that difference: sqrt(2 * 2
  // + 0 + 0) = 2. The expected values can therefore be read straight off the offsets in job().
  VerifyOptions options{DeltaE::k76, 2.0, {}};
  // Sensor 3 peaks at 3 and would fail this limit too, but it is not among the selected sensors.
  // Only sensor 2, at 2, does.
  Criterion firstTwo = criterion(PatchGroup::kAll, Measure::kPeak, 1.5);
  firstTwo.sensors = {true, true, false, false};
  Criterion agreement = criterion(PatchGroup::kAll, Measure::kPeak, 2.5);
  agreement.agreement = true;
  // The failures come in the order of these criteria. On the mean only sensor 2 fails, as sensor
  // 3's one deviation of 3 over seven patches is 0.43. On the solids sensor 2 stays at 2, under
  // 2.5, and sensor 3 reaches 3.
  options.tolerances.criteria = {criterion(PatchGroup::kAll, Measure::kMean, 1.0),
                                 criterion(PatchGroup::kSolids, Measure::kPeak, 2.5), firstTwo,
                                 agreement};
  // The verdict is copied out of the returned vector, which is gone at the end of this statement.
  // A reference here would dangle.
  const auto verdict = zelk::host::colour::verifyJobs(jobs, options)[0].verdict;
  // The first two criteria count once for each of four sensors, the third for its two, and the
  // agreement once for the whole job: 11 in all.
  EXPECT_EQ(verdict.judged, 4u + 4 + 2 + 1);
  ASSERT_EQ(verdict.failures.size(), 4u);
  const auto& mean = verdict.failures[0];  // sensor 2, every patch 2 high
  EXPECT_EQ(mean.sensor, 2);
  EXPECT_EQ(mean.criterion.measure, Measure::kMean);
  EXPECT_DOUBLE_EQ(mean.value, 2.0);
  const auto& solid = verdict.failures[1];  // sensor 3, the cyan solid 3 high
  EXPECT_EQ(solid.sensor, 3);
  EXPECT_DOUBLE_EQ(solid.value, 3.0);
  EXPECT_EQ(solid.worstPatch, 1u);
  EXPECT_DOUBLE_EQ(solid.worstDelta, 3.0);
  EXPECT_EQ(verdict.failures[2].sensor, 2);
  EXPECT_EQ(verdict.failures[2].criterion.measure, Measure::kPeak);
  const auto& agreed = verdict.failures[3];  // cyan: sensor 3 at +3, sensor 1 at 0
  // An agreement compares the sensors with one another, so its failure belongs to no single sensor
  // and the field stays empty.
  EXPECT_FALSE(agreed.sensor);
  EXPECT_TRUE(agreed.criterion.agreement);
  EXPECT_DOUBLE_EQ(agreed.value, 3.0);
  EXPECT_EQ(agreed.worstPatch, 1u);
}

TEST(VerdictTest, ACriterionOfAGroupTheChartLacksIsNotJudged) {
  RecordedJob noDevice = job();
  // The job's chart is shared and const, so it is copied before its device values are removed. The
  // readings still fit, as the patches stay the same.
  auto chart = std::make_shared<Chart>(*noDevice.chart);
  chart->device = DeviceSpace::kNone;
  chart->deviceValues.clear();
  noDevice.chart = chart;
  const std::vector<RecordedJob> jobs{noDevice};
  VerifyOptions options;
  options.tolerances.criteria = {criterion(PatchGroup::kPaperWhite, Measure::kPeak, 0.1)};
  const auto verifications = zelk::host::colour::verifyJobs(jobs, options);
  EXPECT_EQ(verifications[0].verdict.judged, 0u);
  EXPECT_TRUE(verifications[0].verdict.failures.empty());
  // The one criterion counts four times as not judged, once for each sensor. Nothing was judged
  // and nothing failed, and that still reads as PASS. No name is set for the tolerances, so the
  // colon follows directly.
  EXPECT_EQ(zelk::host::colour::verdictText(verifications, options),
            "PASS: 0 criteria met in 1 job; 4 criteria not judged, the chart having no patch of "
            "their group\n");
}

TEST(VerdictOutputTest, FailuresAndTheVerdictReadAsTheyAreDocumented) {
  const std::vector<RecordedJob> jobs{job()};
  VerifyOptions options;
  options.tolerances.name = "press check";
  Criterion agreement = criterion(PatchGroup::kAll, Measure::kPeak, 0.5);
  agreement.agreement = true;
  // The mean is judged for four sensors and the agreement once, which gives the 5 criteria below.
  // Sensor 3 passes the mean, since its 3 spread over seven patches is at most 0.43, so just
  // sensor 2 and the agreement fail.
  options.tolerances.criteria = {criterion(PatchGroup::kAll, Measure::kMean, 0.5), agreement};
  const auto verifications = zelk::host::colour::verifyJobs(jobs, options);
  const auto& failures = verifications[0].verdict.failures;
  ASSERT_EQ(failures.size(), 2u);
  // The expected text takes its values from the failures themselves, formatted to two decimals.
  // The test thus pins the wording and layout without depending on hand-worked results of the 2000
  // formula.
  const auto two = [](double value) { return zelk::host::twoDecimals(value); };
  EXPECT_EQ(
      zelk::host::colour::failureText(verifications[0], options),
      "FAIL client-1 job 1 sensor 2: mean \u0394E00 " + two(failures[0].value) +
          " > 0.50 (worst patch " + zelk::host::colour::patchName(jobs[0], failures[0].worstPatch) +
          ", " + two(failures[0].worstDelta) + ")\n" +
          "FAIL client-1 job 1: agreement peak \u0394E00 " + two(failures[1].value) +
          " > 0.50 (worst patch " + zelk::host::colour::patchName(jobs[0], failures[1].worstPatch) +
          ", " + two(failures[1].worstDelta) + ")\n");
  EXPECT_EQ(zelk::host::colour::verdictText(verifications, options),
            "FAIL press check: 2 of 5 criteria failed, in 1 of 1 job\n");
  std::ostringstream jsonl;
  zelk::host::colour::writeVerdictJsonl(jsonl, verifications, options);
  // The whole output is parsed as a single JSON value, so a second line after the verdict would
  // make this throw.
  const auto verdict = nlohmann::ordered_json::parse(jsonl.str());
  EXPECT_EQ(verdict["event"], "verdict");
  EXPECT_EQ(verdict["pass"], false);
  EXPECT_EQ(verdict["tolerances"], "press check");
  EXPECT_EQ(verdict["criteria"], 5);
  ASSERT_EQ(verdict["failures"].size(), 2u);
  // The texts are compared, and ordered_json keeps the keys in the order they were added, so this
  // fixes the order of the keys as well as their values. The numbers are written unrounded, unlike
  // those in the failure lines.
  EXPECT_EQ(verdict["failures"][0].dump(),
            nlohmann::ordered_json(
                {{"client", "client-1"},
                 {"job", 1},
                 {"sensor", 2},
                 {"criterion", "mean"},
                 {"formula", "2000"},
                 {"limit", 0.5},
                 {"value", failures[0].value},
                 {"patch", zelk::host::colour::patchName(jobs[0], failures[0].worstPatch)},
                 {"patch_delta_e", failures[0].worstDelta}})
                .dump());
  EXPECT_TRUE(verdict["failures"][1]["sensor"].is_null());
  EXPECT_EQ(verdict["failures"][1]["criterion"], "agreement peak");
  // The name stays and only the criteria are replaced. No patch is more than 3 off, so a mean
  // limit of 5 is met by all four sensors. The jobs have to be verified again, because the earlier
  // verdicts belong to the old criteria.
  options.tolerances.criteria = {criterion(PatchGroup::kAll, Measure::kMean, 5)};
  const auto passing = zelk::host::colour::verifyJobs(jobs, options);
  EXPECT_EQ(zelk::host::colour::verdictText(passing, options),
            "PASS press check: 4 criteria met in 1 job\n");
  std::ostringstream passed;
  zelk::host::colour::writeVerdictJsonl(passed, passing, options);
  EXPECT_EQ(nlohmann::ordered_json::parse(passed.str())["pass"], true);
}

TEST(ToleranceSetTest, TheShippedExampleReadsAsItsDocumentSays) {
  const auto set = zelk::host::colour::readToleranceSet(
      std::filesystem::path(ZELK_SOURCE_DIR) / "examples" / "tolerances.json", "tolerances.json");
  // The value is read only once the result is known to be good, so this must be an ASSERT that
  // ends the test.
  ASSERT_TRUE(set.ok()) << set.status().message();
  EXPECT_EQ(set.value().tolerances.name, "press check");
  EXPECT_EQ(set.value().formula, DeltaE::k2000);
  std::vector<std::string> names;
  for (const Criterion& criterion : set.value().tolerances.criteria) {
    // Name and limit are joined into one text, so that a single list checks the order, group,
    // measure and limit of every criterion.
    names.push_back(zelk::host::colour::criterionName(criterion) + " " +
                    zelk::host::numberText(criterion.limit));
  }
  EXPECT_THAT(
      names, testing::ElementsAre("mean 1.5", "peak 5", "p95 3", "paper white peak 1",
                                  "solids peak 2.5", "greys mean 1", "mean 1", "agreement peak 2"));
  // The seventh criterion shows up above only as "mean 1", because the name does not tell which
  // sensors it covers. They are checked here instead: sensor 1 alone. The parentheses keep the
  // commas of the array from splitting the macro's arguments.
  EXPECT_EQ(set.value().tolerances.criteria[6].sensors,
            (std::array<bool, 4>{true, false, false, false}));
}

TEST(ToleranceSetTest, AnythingTheFormatDoesNotSayIsRefusedNamingThePlace) {
  // Places count the list entries from 0, as in criteria[0], but sensors are numbered from 1, so
  // sensor 0 is refused. A limit of 0 is allowed and a negative one is not. The last two cases
  // matter because a parser that quietly keeps one of two equal keys could apply a limit the
  // writer did not intend.
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"", "is not JSON"},
      {"[]", "the set: must be an object"},
      {R"({"criteria": []})", "the set: has no criterion"},
      {R"({"criteria": [{"mean": 1}], "limits": 2})", "the set: the key \"limits\" is not known"},
      {R"({"criteria": [{"group": "whites", "mean": 1}]})",
       "criteria[0].group: must be one of all, paper white, solids, greys"},
      {R"({"criteria": [{"group": "all"}]})", "criteria[0]: must limit the mean, peak or p95"},
      {R"({"criteria": [{"mean": -1}]})",
       "criteria[0].mean: must be a finite number of at least 0"},
      {R"({"criteria": [{"mean": "1"}]})", "criteria[0].mean: must be a finite number"},
      {R"({"criteria": [{"sensors": [0], "mean": 1}]})",
       "criteria[0].sensors[0]: must be a sensor"},
      {R"({"criteria": [{"sensors": [], "mean": 1}]})", "criteria[0].sensors: must be a list"},
      {R"({"criteria": [{"mean": 1, "max": 2}]})", "criteria[0]: the key \"max\" is not known"},
      {R"({"delta_e": "2001", "criteria": [{"mean": 1}]})", "delta_e: must be \"2000\""},
      {R"({"name": 7, "criteria": [{"mean": 1}]})", "name: must be a string"},
      {R"({"agreement": {"peak": 1, "group": "all"}})",
       "agreement: the key \"group\" is not known"},
      {R"({"criteria": [{"mean": 1, "mean": 0.01}]})", "the key \"mean\" is given twice"},
      {R"({"name": "a", "criteria": [{"mean": 1}], "name": "b"})",
       "the key \"name\" is given twice"},
  };
  for (const auto& testCase : cases) {
    const auto set = zelk::host::colour::parseToleranceSet(testCase.text);
    ASSERT_FALSE(set.ok()) << testCase.text;
    EXPECT_THAT(set.status().message(), HasSubstr(testCase.expected)) << testCase.text;
  }
  // An agreement on its own is a complete set, even without a criteria list, and becomes a
  // criterion with its agreement flag set. Without delta_e the formula stays empty, so a caller
  // can tell that the file did not choose one.
  const auto agreementOnly = zelk::host::colour::parseToleranceSet(R"({"agreement": {"p95": 1}})");
  ASSERT_TRUE(agreementOnly.ok());
  EXPECT_TRUE(agreementOnly.value().tolerances.criteria[0].agreement);
  EXPECT_FALSE(agreementOnly.value().formula);
}

}  // namespace
