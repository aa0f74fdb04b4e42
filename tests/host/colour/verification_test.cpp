// The colour differences against published test data and the formulas'
// definitions, the statistics of a job and the verification events.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/colour/recorder.h"
#include "host/colour/verification.h"
#include "host/colour/verification_output.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using zelk::host::Chart;
using zelk::host::LabValue;
using zelk::host::colour::deltaE;
using zelk::host::colour::DeltaE;
using zelk::host::colour::PatchDelta;
using zelk::host::colour::RecordedJob;
using zelk::host::colour::Statistics;

// Sharma, Wu and Dalal (2005), "The CIEDE2000 color-difference formula:
// implementation notes, supplementary test data and mathematical
// observations", Table 1: the 34 pairs and their differences.
struct PublishedPair {
  // labDifference takes the first value as the one measured from: its lightness difference is
  // second minus first. CIEDE2000 itself gives the same figure either way round.
  LabValue first;
  LabValue second;
  // Published to four decimals, which is why the comparison allows half a unit of the last one,
  // 0.00005.
  double deltaE;
};
// Several rows sit on either side of a jump in the formula. In pairs 9 to 12 the second b* grows
// by only 0.0001 a row, yet the difference steps from 7.1792 to 7.2195 between 0.0010 and 0.0011:
// there the two hues pass half a turn apart and the mean hue flips to the other side. Rounding
// these inputs would lose that check.
constexpr PublishedPair kPublishedPairs[] = {
    {{50.0000, 2.6772, -79.7751}, {50.0000, 0.0000, -82.7485}, 2.0425},
    {{50.0000, 3.1571, -77.2803}, {50.0000, 0.0000, -82.7485}, 2.8615},
    {{50.0000, 2.8361, -74.0200}, {50.0000, 0.0000, -82.7485}, 3.4412},
    {{50.0000, -1.3802, -84.2814}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -1.1848, -84.8006}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, -0.9009, -85.5211}, {50.0000, 0.0000, -82.7485}, 1.0000},
    {{50.0000, 0.0000, 0.0000}, {50.0000, -1.0000, 2.0000}, 2.3669},
    {{50.0000, -1.0000, 2.0000}, {50.0000, 0.0000, 0.0000}, 2.3669},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0009}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0010}, 7.1792},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0011}, 7.2195},
    {{50.0000, 2.4900, -0.0010}, {50.0000, -2.4900, 0.0012}, 7.2195},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0009, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0010, -2.4900}, 4.8045},
    {{50.0000, -0.0010, 2.4900}, {50.0000, 0.0011, -2.4900}, 4.7461},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 0.0000, -2.5000}, 4.3065},
    {{50.0000, 2.5000, 0.0000}, {73.0000, 25.0000, -18.0000}, 27.1492},
    {{50.0000, 2.5000, 0.0000}, {61.0000, -5.0000, 29.0000}, 22.8977},
    {{50.0000, 2.5000, 0.0000}, {56.0000, -27.0000, -3.0000}, 31.9030},
    {{50.0000, 2.5000, 0.0000}, {58.0000, 24.0000, 15.0000}, 19.4535},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.1736, 0.5854}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2972, 0.0000}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 1.8634, 0.5757}, 1.0000},
    {{50.0000, 2.5000, 0.0000}, {50.0000, 3.2592, 0.3350}, 1.0000},
    {{60.2574, -34.0099, 36.2677}, {60.4626, -34.1751, 39.4387}, 1.2644},
    {{63.0109, -31.0961, -5.8663}, {62.8187, -29.7946, -4.0864}, 1.2630},
    {{61.2901, 3.7196, -5.3901}, {61.4292, 2.2480, -4.9620}, 1.8731},
    {{35.0831, -44.1164, 3.7933}, {35.0232, -40.0716, 1.5901}, 1.8645},
    {{22.7233, 20.0904, -46.6940}, {23.0331, 14.9730, -42.5619}, 2.0373},
    {{36.4612, 47.8580, 18.3852}, {36.2715, 50.5065, 21.2231}, 1.4146},
    {{90.8027, -2.0831, 1.4410}, {91.1528, -1.6435, 0.0447}, 1.4441},
    {{90.9257, -0.5406, -0.9208}, {88.6381, -0.8985, -0.7239}, 1.5381},
    {{6.7747, -0.2908, -2.4247}, {5.8714, -0.0985, -2.2286}, 0.6377},
    {{2.0776, 0.0795, -1.1350}, {0.9033, -0.0636, -0.5514}, 0.9082},
};

TEST(DeltaETest, Ciede2000MatchesThePublishedTestDataToFourDecimals) {
  // Counts from 1, so that a failure names the pair by its place in the table.
  int pair = 1;
  for (const PublishedPair& published : kPublishedPairs) {
    EXPECT_NEAR(deltaE(DeltaE::k2000, published.first, published.second), published.deltaE, 0.00005)
        << "pair " << pair;
    // The swapped order must reach the same published figure, which exercises the hue difference
    // with its sign reversed and the mean hue with its operands exchanged.
    EXPECT_NEAR(deltaE(DeltaE::k2000, published.second, published.first), published.deltaE, 0.00005)
        << "pair " << pair << " swapped";
    ++pair;
  }
  // The counter ends one past the last row, so 35 stands for 34 pairs; a row lost from the table
  // or added to it fails here.
  EXPECT_EQ(pair, 35);
}

// CIE76 is the distance in L*a*b*; CIE94 weighs chroma and hue by
// 1 + 0.045 C and 1 + 0.015 C, C the geometric mean of the two chromas; for
// a lightness difference alone, CMC is |dL| / (l SL) with SL = 0.040975 L /
// (1 + 0.01765 L) of the reference (L of 16 on), so l:c 2:1 halves the 1:1
// difference; CIE94 and CIEDE2000 are symmetric, CMC is not.
TEST(DeltaETest, EachFormulaAsItsDefinitionGivesIt) {
  // The two values differ by 3 in L*, -4 in a* and 0 in b*, so CIE76 gives sqrt(9 + 16) = 5
  // without a rounding error to allow for.
  const LabValue reference{50, 20, -30};
  const LabValue sample{53, 16, -30};
  EXPECT_DOUBLE_EQ(deltaE(DeltaE::k76, reference, sample), 5.0);
  // Chroma alone: from 30 to 40 at hue 0, C = sqrt(1200).
  EXPECT_NEAR(deltaE(DeltaE::k94, {50, 30, 0}, {50, 40, 0}), 10 / (1 + 0.045 * std::sqrt(1200.0)),
              1e-12);
  // Hue alone: a quarter turn at chroma 10, dH = 2 x 10 x sin(45 degrees).
  EXPECT_NEAR(deltaE(DeltaE::k94, {50, 10, 0}, {50, 0, 10}),
              2 * 10 * std::sqrt(0.5) / (1 + 0.015 * 10), 1e-12);
  // At L* 50 this is 2.04875 / 1.8825, about 1.0883. Both colours below are neutral, so the chroma
  // and hue terms vanish and the expected difference is 2 / (2 x 1.0883), about 0.919.
  const double sl = 0.040975 * 50 / (1 + 0.01765 * 50);
  EXPECT_NEAR(deltaE(DeltaE::kCmc, {50, 0, 0}, {52, 0, 0}), 2 / (2 * sl), 1e-12);
  // CMC takes its weights from its first argument, the reference, so callers must keep the order
  // reference, then sample.
  EXPECT_NE(deltaE(DeltaE::kCmc, reference, sample), deltaE(DeltaE::kCmc, sample, reference));
  // CMC is left out because its result depends on the order, CIE76 because it gives exactly 5 here
  // and would fail the strict comparison below.
  for (const DeltaE formula : {DeltaE::k2000, DeltaE::k94}) {
    EXPECT_NEAR(deltaE(formula, reference, sample), deltaE(formula, sample, reference), 1e-12);
    EXPECT_LT(deltaE(formula, reference, sample), 5.0) << "weighted below CIE76 here";
  }
  // One row per formula: the word on the command line, the enumerator and the symbol for display.
  // The loop checks the word in both directions, so parsing and naming cannot drift apart.
  const struct {
    const char* option;
    DeltaE formula;
    const char* symbol;
  } names[] = {{"2000", DeltaE::k2000, "\u0394E00"},
               {"94", DeltaE::k94, "\u0394E94"},
               {"76", DeltaE::k76, "\u0394E76"},
               {"cmc", DeltaE::kCmc, "\u0394Ecmc"}};
  for (const auto& name : names) {
    EXPECT_EQ(zelk::host::colour::deltaEOfOption(name.option), name.formula);
    EXPECT_STREQ(zelk::host::colour::optionName(name.formula), name.option);
    EXPECT_STREQ(zelk::host::colour::deltaESymbol(name.formula), name.symbol);
  }
  // The words are matched with their case, and a word that is not known gives an empty result
  // instead of falling back to some formula.
  EXPECT_FALSE(zelk::host::colour::deltaEOfOption("CMC"));
  EXPECT_FALSE(zelk::host::colour::deltaEOfOption(""));
}

// dH is signed by the direction of the hue turn, and dL, dC and dH make up
// CIE76: dE76^2 = dL^2 + dC^2 + dH^2.
TEST(DeltaETest, LabDifferencesSplitCie76IntoLightnessChromaAndHue) {
  // Both colours have chroma 10, at hues of 0 and 90 degrees. Lightness and chroma therefore
  // cancel out, and the whole distance, about 14.14, has to appear as a positive hue difference.
  const auto turned = zelk::host::colour::labDifference({50, 10, 0}, {50, 0, 10});
  EXPECT_NEAR(turned.lightness, 0, 1e-12);
  EXPECT_NEAR(turned.chroma, 0, 1e-12);
  EXPECT_NEAR(turned.hue, 2 * 10 * std::sin(std::numbers::pi / 4), 1e-12);
  // Turning back from 90 to 0 degrees gives the same size with the opposite sign.
  EXPECT_NEAR(zelk::host::colour::labDifference({50, 0, 10}, {50, 10, 0}).hue, -turned.hue, 1e-12);
  // Across the 0/360 degree seam the short way round counts.
  EXPECT_GT(zelk::host::colour::labDifference({50, 10, -1}, {50, 10, 1}).hue, 0);
  // The published pairs serve here as varied input; their CIEDE2000 figures are not used. They
  // include a neutral colour, which has no hue of its own, and hues about half a turn apart, where
  // choosing the wrong way round would be easiest.
  for (const PublishedPair& pair : kPublishedPairs) {
    const auto difference = zelk::host::colour::labDifference(pair.first, pair.second);
    const double e76 = deltaE(DeltaE::k76, pair.first, pair.second);
    // The sum is compared in squares, which leaves the sign of the hue difference out of the
    // check. The squares reach several hundred, hence a wider tolerance than the 1e-12 above.
    EXPECT_NEAR(difference.lightness * difference.lightness +
                    difference.chroma * difference.chroma + difference.hue * difference.hue,
                e76 * e76, 1e-9);
    // The sign is fixed too: positive when the second colour is the lighter one.
    EXPECT_DOUBLE_EQ(difference.lightness, pair.second.lightness - pair.first.lightness);
  }
}

// Gives each value its position in the list as its patch number, so an expected maxPatch can be
// read as an index into the values of the case.
std::vector<PatchDelta> deltas(const std::vector<double>& values) {
  std::vector<PatchDelta> list;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // The cast is required: a std::size_t variable inside braces would be a narrowing conversion,
    // which does not compile.
    list.push_back({static_cast<std::uint32_t>(i), values[i]});
  }
  return list;
}

TEST(StatisticsTest, MeanMaxNearestRankPercentileAndCountOverTolerance) {
  // Built in descending order, so a percentile taken without sorting would come out wrong. Quarter
  // steps are exact in binary: the sum is 0.25 x 210 = 52.5 and the mean exactly 2.625.
  std::vector<double> twenty;
  for (int i = 20; i >= 1; --i) {
    twenty.push_back(i * 0.25);  // 5.0 down to 0.25
  }
  const struct {
    std::vector<double> values;
    double tolerance;
    // Filled in the order patches, mean, max, maxPatch, p95, over. In the case of 1, 3, 2, 3 with
    // tolerance 2, the mean is 9 / 4 = 2.25, the maximum 3 is reported for patch 1, the first of
    // the two that reach it, and the rank ceil(0.95 x 4) = 4 makes p95 the largest value.
    Statistics expected;
  } cases[] = {
      {{}, 1.0, {0, 0.0, 0.0, 0, 0.0, 0}},
      {{0.5}, 1.0, {1, 0.5, 0.5, 0, 0.5, 0}},
      {{1.0, 3.0, 2.0, 3.0}, 2.0, {4, 2.25, 3.0, 1, 3.0, 2}},
      // rank ceil(0.95 * 20) = 19: the second largest
      {twenty, 4.5, {20, 2.625, 5.0, 0, 4.75, 2}},
      {{0, 0, 0, 0}, 0.0, {4, 0.0, 0.0, 0, 0.0, 0}},
  };
  // The cases include a job without any patch, for which every figure is 0 instead of the result
  // of a division by zero.
  for (const auto& testCase : cases) {
    const Statistics got =
        zelk::host::colour::summarize(deltas(testCase.values), testCase.tolerance);
    EXPECT_EQ(got.patches, testCase.expected.patches);
    EXPECT_DOUBLE_EQ(got.mean, testCase.expected.mean);
    EXPECT_DOUBLE_EQ(got.max, testCase.expected.max);
    EXPECT_EQ(got.maxPatch, testCase.expected.maxPatch);
    EXPECT_DOUBLE_EQ(got.p95, testCase.expected.p95) << testCase.values.size();
    // Only differences strictly above the tolerance count. With the twenty values and 4.5, these
    // are 5.0 and 4.75 but not 4.5 itself, and zeros with a tolerance of 0 give none.
    EXPECT_EQ(got.over, testCase.expected.over);
  }
  // The rank is 95 of 100, and the first 99 sorted values are 1.
  std::vector<double> hundred(100, 1.0);
  hundred[99] = 9.0;  // one patch in a hundred: p95 stays at 1
  EXPECT_DOUBLE_EQ(zelk::host::colour::summarize(deltas(hundred), 1.0).p95, 1.0);
}

// Three patches read by four sensors, at first exactly as the chart has them. Three deviations
// follow, and the counts in the tests below depend on them: sensor 1 holds four readings, sensors
// 2 and 3 three each and sensor 4 two.
RecordedJob chartJob() {
  RecordedJob job;
  job.client = "client-1";
  job.number = 1;
  job.chart = std::make_shared<const Chart>(
      Chart{"c", {{"A", {50, 0, 0}}, {"B", {60, 10, 10}}, {"C", {70, -10, 5}}}});
  for (std::size_t sensor = 0; sensor < 4; ++sensor) {
    for (std::uint32_t patch = 0; patch < 3; ++patch) {
      // Patch numbers count from 0 here, while the events written for users count from 1.
      job.sensors[sensor].push_back({job.chart->patches[patch].lab, patch});
    }
  }
  job.sensors[2][1].lab.lightness = 62;      // sensor 3 reads B 2 L* high
  job.sensors[3].pop_back();                 // sensor 4 missed C
  job.sensors[0].push_back({{1, 1, 1}, 7});  // not on the chart
  return job;
}

TEST(VerificationTest, SensorsAgainstTheChartAndAgainstEachOther) {
  // The second job has a null chart, so there is nothing to compare it with, and the result is
  // shorter than the list of jobs.
  const std::vector<RecordedJob> jobs{chartJob(), RecordedJob{"client-1", 2, nullptr, {}, 0}};
  const auto verifications = zelk::host::colour::verifyJobs(jobs, {DeltaE::k2000, 1.0, {}, {}});
  ASSERT_EQ(verifications.size(), 1u) << "only chart jobs are verified";
  const auto& verification = verifications[0];
  // Sensor 1 has four readings, but the one for patch 7 has no counterpart on the chart and is not
  // counted.
  EXPECT_EQ(verification.sensors[0].patches, 3u);
  // Exact equality is intended: a reading identical to its chart value must give 0, not merely
  // something small.
  EXPECT_EQ(verification.sensors[0].max, 0.0);
  // Chart value first, reading second. The result, about 1.7, lies above the tolerance of 1.0,
  // which is why sensor 3 counts one patch over it.
  const double b = deltaE(DeltaE::k2000, {60, 10, 10}, {62, 10, 10});
  EXPECT_DOUBLE_EQ(verification.sensors[2].max, b);
  EXPECT_EQ(zelk::host::colour::worstPatch(jobs[0], verification.sensors[2]), "B");
  // A and C contribute 0 each, and the mean still divides by all three measured patches.
  EXPECT_DOUBLE_EQ(verification.sensors[2].mean, b / 3);
  EXPECT_EQ(verification.sensors[2].over, 1u);
  // A patch that was not measured lowers the count; it does not enter as a difference of 0.
  EXPECT_EQ(verification.sensors[3].patches, 2u);
  // C was not measured by sensor 4: agreement covers A and B.
  EXPECT_EQ(verification.agreement.patches, 2u);
  // Three sensors read B at L* 60 and one at 62, so the largest difference between two sensors is
  // the same b as against the chart.
  EXPECT_DOUBLE_EQ(verification.agreement.max, b);
  EXPECT_EQ(zelk::host::colour::worstPatch(jobs[0], verification.agreement), "B");
  // Sensor 3 has a patch over the tolerance, yet with the last two options left empty this is not
  // a failure of the verdict.
  EXPECT_TRUE(verification.verdict.failures.empty());
  // The chosen formula serves every figure; CMC's agreement takes the
  // larger of both ways round.
  const auto cmc = zelk::host::colour::verifyJobs(jobs, {DeltaE::kCmc, 1.0, {}, {}});
  // Against the chart there is no choice of direction: the chart value is the reference.
  EXPECT_DOUBLE_EQ(cmc[0].sensors[2].max, deltaE(DeltaE::kCmc, {60, 10, 10}, {62, 10, 10}));
  // With a reference at L* 60 the difference is about 0.838, with one at 62 about 0.824. Neither
  // sensor is the reference for the other, so the larger figure is expected.
  EXPECT_DOUBLE_EQ(cmc[0].agreement.max,
                   std::max(deltaE(DeltaE::kCmc, {60, 10, 10}, {62, 10, 10}),
                            deltaE(DeltaE::kCmc, {62, 10, 10}, {60, 10, 10})));
}

// Splits JSON Lines text into its events.
std::vector<nlohmann::ordered_json> eventsOf(const std::string& text) {
  // ordered_json keeps the keys in the order of the text, which lets the comparisons below check
  // that order as well.
  std::vector<nlohmann::ordered_json> events;
  // An event counts only once its newline is found. Text after the last newline is dropped, so a
  // final event without one shows up as a wrong number of events.
  for (std::size_t begin = 0, end; (end = text.find('\n', begin)) != std::string::npos;
       begin = end + 1) {
    events.push_back(nlohmann::ordered_json::parse(text.substr(begin, end - begin)));
  }
  return events;
}

TEST(VerificationOutputTest, JsonlEventsCarryEveryFigureRoundTripExact) {
  const std::vector<RecordedJob> jobs{chartJob()};
  const zelk::host::colour::VerifyOptions options{DeltaE::k2000, 1.0, {}, {}};
  const auto verifications = zelk::host::colour::verifyJobs(jobs, options);
  const auto events = eventsOf(zelk::host::colour::verificationJsonl(
      verifications[0], zelk::host::colour::jobDeltas(*verifications[0].job, options.formula),
      options));
  // Four sensors and the agreement make the first 5 events; then come the patch events of each
  // sensor in turn, 3 + 3 + 3 + 2, for 16 in all.
  ASSERT_EQ(events.size(), 5u + 3 + 3 + 3 + 2) << "and a patch event per patch and sensor";
  const auto& sensor3 = verifications[0].sensors[2];
  // The comparison is of the dumped text, so the order of the keys and the form of the numbers (3,
  // not 3.0, for a count) are part of what is checked.
  EXPECT_EQ(events[2].dump(), nlohmann::ordered_json({{"event", "verification"},
                                                      {"client", "client-1"},
                                                      {"job", 1},
                                                      {"sensor", 3},
                                                      {"formula", "2000"},
                                                      {"patches", 3},
                                                      {"mean", sensor3.mean},
                                                      {"max", sensor3.max},
                                                      {"max_id", "B"},
                                                      {"p95", sensor3.p95},
                                                      {"over", 1}})
                                  .dump());
  // Exact, not near: a double has to survive being written and parsed again without losing a bit.
  EXPECT_EQ(events[2]["mean"].get<double>(), sensor3.mean);
  EXPECT_EQ(events[4]["event"], "agreement");
  EXPECT_EQ(events[4]["patches"], 2);
  EXPECT_EQ(events[4]["max"].get<double>(), verifications[0].agreement.max);
  // The agreement belongs to the sensors together, so its event names none of them.
  EXPECT_FALSE(events[4].contains("sensor"));
  // Sensor 3's patch B, second of its patch events.
  const auto& patch = events[5 + 3 + 3 + 1];
  // Patch B has index 1 in the job and is written as 2. The differences are signed, reading minus
  // chart, and written as doubles: an integer 2 or a negative zero would dump differently and
  // fail.
  EXPECT_EQ(patch.dump(), nlohmann::ordered_json({{"event", "patch"},
                                                  {"client", "client-1"},
                                                  {"job", 1},
                                                  {"sensor", 3},
                                                  {"patch", 2},
                                                  {"sample_id", "B"},
                                                  {"delta_e", sensor3.max},
                                                  {"delta_l", 2.0},
                                                  {"delta_c", 0.0},
                                                  {"delta_h", 0.0}})
                              .dump());
  const std::string table = zelk::host::colour::verificationText(verifications[0], options);
  EXPECT_THAT(table, testing::HasSubstr("verification client-1 job 1 (chart c; CIEDE2000;"));
  // The columns are patches, mean and maximum, then the patch's name. The mean is about 1.7 / 3,
  // hence the leading 0. Widths are left open, so the layout can change its spacing.
  EXPECT_THAT(table, testing::ContainsRegex("sensor 3 +3 +0\\.[0-9]+ +[0-9.]+ +B "));
}

}  // namespace
