// Drift within a run: which job each job is compared with (the first of its
// client's, or --ok-job's), what is compared (the same sensor, the same
// patch, the same chart, by the run's formula, the OK job as reference),
// drift criteria in the verdict, the trend table and a client that lacks its
// OK job.
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host/colour/drift.h"
#include "host/colour/tolerances.h"
#include "host/colour/verification.h"
#include "host/colour/verification_output.h"

namespace {

using testing::HasSubstr;
using zelk::host::Chart;
using zelk::host::LabValue;
using zelk::host::colour::Criterion;
using zelk::host::colour::DeltaE;
using zelk::host::colour::Differences;
using zelk::host::colour::JobVerification;
using zelk::host::colour::Measure;
using zelk::host::colour::RecordedJob;
using zelk::host::colour::VerifyOptions;

// Builds small runs in memory, hands them to verifyJobs and checks what each job was compared with
// and how far it drifted. job() makes four sensors that read the chart exactly, except that sensor
// 2 is off by a chosen L* shift, and cie76() picks a formula under which that sensor's drift is
// the absolute difference of two shifts. The verifications that come back then feed the later
// tests, which check the verdict, the trend table and the JSON events. The last test reads drift
// limits from a tolerance set.
std::shared_ptr<const Chart> threePatches(double bLightness = 60) {
  return std::make_shared<const Chart>(
      Chart{"c.cie", {{"A", {50, 0, 0}}, {"B", {bLightness, 10, 10}}, {"C", {70, -10, 5}}}});
}

// Job `number` of `client`: every sensor reads the chart, sensor 2 shifted
// by `shift` in L* on every patch.
RecordedJob job(const std::string& client,
                int number,
                double shift,
                std::shared_ptr<const Chart> chart = threePatches()) {
  // The chart is moved into the job here, so the parameter is null from now on and the loop has to
  // read the patches through job.chart.
  RecordedJob job{client, number, std::move(chart), {}, 0};
  for (int sensor = 0; sensor < 4; ++sensor) {
    for (std::uint32_t patch = 0; patch < 3; ++patch) {
      LabValue value = job.chart->patches[patch].lab;
      // Index 1 is sensor 2, since the output numbers sensors from 1. Only L* changes, by the same
      // amount on each patch, so the mean and the peak are equal.
      value.lightness += sensor == 1 ? shift : 0;
      // Each reading carries the index of its patch in the chart, so readings can still be paired
      // when a sensor has missed one.
      job.sensors[sensor].push_back({value, patch});
    }
  }
  return job;
}

// CIE76 is the plain distance in Lab, so readings 1.5 apart in L* alone differ by exactly 1.5.
// Without okJob, each client's first job is the reference.
VerifyOptions cie76(std::optional<int> okJob = std::nullopt) {
  VerifyOptions options;
  options.formula = DeltaE::k76;
  options.okJob = okJob;
  return options;
}

// Each job's sensor 2 mean drift, or nothing where the job was not
// compared.
std::vector<std::optional<double>> sensor2Means(const std::vector<JobVerification>& verified) {
  std::vector<std::optional<double>> means;
  for (const JobVerification& verification : verified) {
    means.push_back(verification.drift ? std::optional(verification.drift->sensors[1].mean)
                                       : std::nullopt);
  }
  return means;
}

TEST(DriftTest, EachJobIsComparedWithItsClientsOkJob) {
  const std::vector<RecordedJob> jobs{job("a", 1, 1),  job("a", 2, 1.5), job("a", 3, 3),
                                      job("b", 1, -2), job("b", 2, 0),   job("b", 3, 1)};
  const auto first = zelk::host::colour::verifyJobs(jobs, cie76());
  // For a the shifts give |1-1| = 0, |1.5-1| = 0.5 and |3-1| = 2; for b they give 0, |0+2| = 2 and
  // |1+2| = 3. All are multiples of one half, which a double holds exactly, so comparing with ==
  // works.
  EXPECT_THAT(sensor2Means(first), testing::ElementsAre(0.0, 0.5, 2.0, 0.0, 2.0, 3.0))
      << "each client against its own first job";
  EXPECT_EQ(first[2].drift->okJob, 1);
  EXPECT_EQ(first[2].drift->sensors[0].mean, 0.0) << "a sensor that did not move";
  EXPECT_EQ(first[2].drift->sensors[1].patches, 3u);

  const auto second = zelk::host::colour::verifyJobs(jobs, cie76(2));
  // With job 2 as reference, a's job 3 gives 3 - 1.5 = 1.5 and b's gives 1 - 0 = 1. Job 2 itself
  // is compared and gives 0, whereas job 1 has no drift at all.
  EXPECT_THAT(sensor2Means(second),
              testing::ElementsAre(std::nullopt, 0.0, 1.5, std::nullopt, 0.0, 1.0))
      << "a job before the OK job is not compared";
  EXPECT_EQ(second[5].drift->okJob, 2);
  EXPECT_TRUE(zelk::host::colour::clientsWithoutOkJob(second).empty());

  // Client a stops at job 2 while b has a job 3, so only a is reported when job 3 is the
  // reference.
  const std::vector<RecordedJob> withoutThird{job("a", 1, 0), job("a", 2, 0), job("b", 1, 0),
                                              job("b", 3, 0)};
  const auto absent = zelk::host::colour::verifyJobs(withoutThird, cie76(3));
  EXPECT_THAT(zelk::host::colour::clientsWithoutOkJob(absent), testing::ElementsAre("a"));
}

TEST(DriftTest, OnlyJobsOfTheOkJobsChartAreCompared) {
  const auto other = threePatches(61);
  // A copy that is not const, so that its name can be changed while its patches stay equal to
  // those of the first chart.
  auto renamed = std::make_shared<Chart>(*threePatches());
  renamed->name = "./c.cie";
  const std::vector<RecordedJob> jobs{job("a", 1, 0), job("a", 2, 1, other),
                                      job("a", 3, 1, renamed), job("a", 4, 2)};
  const auto verified = zelk::host::colour::verifyJobs(jobs, cie76());
  EXPECT_THAT(sensor2Means(verified), testing::ElementsAre(0.0, std::nullopt, 1.0, 2.0))
      << "the same patches under another name are the same chart";
  // Each call of threePatches() makes a new object, so equality must come from the patches, not
  // from the pointer or the name. Here patch B has L* 61 instead of 60.
  EXPECT_FALSE(zelk::host::colour::sameChart(*threePatches(), *other));
  EXPECT_TRUE(zelk::host::colour::sameChart(*threePatches(), *renamed));
}

// The OK job's value is the reference of an asymmetric formula; a patch
// that either job's sensor did not measure has no difference.
TEST(DriftTest, TheSameSensorsSamePatchByTheRunsFormula) {
  RecordedJob ok = job("a", 1, 0);
  // The OK job's list now starts with B while the later job's starts with A. Pairing by position
  // would compare different patches; pairing by patch index does not.
  ok.sensors[2].erase(ok.sensors[2].begin());  // sensor 3 missed A in the OK job
  RecordedJob later = job("a", 2, 0);
  later.sensors[2][1].lab = {63, 12, 9};
  later.sensors[2][2].lab.b += 1;
  later.sensors[2].push_back({{1, 1, 1}, 9});  // no patch of the chart
  VerifyOptions options = cie76();
  options.formula = DeltaE::kCmc;
  const std::vector<RecordedJob> jobs{ok, later};
  const auto verified = zelk::host::colour::verifyJobs(jobs, options);
  const auto& sensor3 = verified[1].drift->sensors[2];
  EXPECT_EQ(sensor3.patches, 2u);
  // The OK job was recorded without a shift, so its readings equal the chart's values, and they go
  // first as the reference.
  const double b = zelk::host::colour::deltaE(DeltaE::kCmc, {60, 10, 10}, {63, 12, 9});
  const double c = zelk::host::colour::deltaE(DeltaE::kCmc, {70, -10, 5}, {70, -10, 6});
  // Makes sure that swapping the arguments changes the result for these values; otherwise the
  // check of the peak could not tell which job served as the reference.
  EXPECT_NE(b, zelk::host::colour::deltaE(DeltaE::kCmc, {63, 12, 9}, {60, 10, 10}));
  EXPECT_DOUBLE_EQ(sensor3.max, b);
  // The index is the one in the chart, where B is 1, not the place in the OK job's shortened list,
  // where B is 0.
  EXPECT_EQ(sensor3.maxPatch, 1u);
  EXPECT_DOUBLE_EQ(sensor3.mean, (b + c) / 2);
}

// The measure is left at its default, which the expected failure text below shows to be the mean.
Criterion driftMean(double limit) {
  Criterion criterion;
  criterion.differences = Differences::kDrift;
  criterion.limit = limit;
  return criterion;
}

// Sensor 2 drifts by 1 per job; the OK job is not judged against itself,
// nor a job that was not compared.
TEST(DriftVerdictTest, AJobPastTheDriftLimitFailsItsSensor) {
  const std::vector<RecordedJob> jobs{job("a", 1, 5), job("a", 2, 6), job("a", 3, 7),
                                      job("a", 4, 8, threePatches(61))};
  VerifyOptions options = cie76();
  options.tolerances.criteria = {driftMean(1.5)};
  const auto verified = zelk::host::colour::verifyJobs(jobs, options);
  EXPECT_EQ(verified[0].verdict.judged, 0u);
  // One criterion applied to four sensors makes four judgements. Sensor 2 drifted by 6 - 5 = 1,
  // within the limit of 1.5.
  EXPECT_EQ(verified[1].verdict.judged, 4u);
  EXPECT_TRUE(verified[1].verdict.failures.empty());
  EXPECT_EQ(verified[3].verdict.judged, 0u);
  ASSERT_EQ(verified[2].verdict.failures.size(), 1u);
  const auto& failure = verified[2].verdict.failures[0];
  // A failure numbers its sensor from 1, so this is the sensor found at index 1 in the drift
  // figures.
  EXPECT_EQ(failure.sensor, 2);
  EXPECT_DOUBLE_EQ(failure.value, 2.0);
  // Each of the three patches moved by 7 - 5 = 2, so the worst patch is a tie and the first one,
  // A, is named.
  EXPECT_EQ(zelk::host::colour::failureText(verified[2], options),
            "FAIL a job 3 sensor 2: drift mean \u0394E76 2.00 > 1.50 (worst patch A, 2.00)\n");
  // The 8 criteria are four sensors in each of jobs 2 and 3, while the 4 jobs include the two that
  // were not judged.
  EXPECT_EQ(zelk::host::colour::verdictText(verified, options),
            "FAIL: 1 of 8 criteria failed, in 1 of 4 jobs\n")
      << "neither the OK job nor the job of another chart counts as not judged";
}

TEST(DriftVerdictTest, AClientWithoutTheOkJobFailsTheVerdict) {
  const std::vector<RecordedJob> jobs{job("a", 1, 0), job("a", 2, 0), job("b", 1, 0)};
  VerifyOptions options = cie76(2);
  options.tolerances.criteria = {driftMean(1)};
  const auto verified = zelk::host::colour::verifyJobs(jobs, options);
  EXPECT_EQ(zelk::host::colour::okJobFailureText(verified, options),
            "FAIL b: no job 2 played from a chart to compare its jobs with (--ok-job 2)\n");
  // Nothing is judged here: a's job 1 comes before the OK job, its job 2 is the OK job, and b has
  // no job 2. The missing reference alone makes the verdict fail.
  EXPECT_EQ(zelk::host::colour::verdictText(verified, options),
            "FAIL: 0 criteria met in 3 jobs; 1 client without job 2 to compare with\n");
  std::ostringstream jsonl;
  zelk::host::colour::writeVerdictJsonl(jsonl, verified, options);
  const auto verdict = nlohmann::json::parse(jsonl.str());
  EXPECT_EQ(verdict["pass"], false);
  // The failure belongs to a client and not to a measurement, so the figures are null but their
  // keys remain. The job given is the missing one, 2, not b's job 1.
  EXPECT_EQ(verdict["failures"], nlohmann::json::parse(R"([{"client": "b", "job": 2, "sensor": null,
              "criterion": "ok job", "formula": null, "limit": null, "value": null,
              "patch": null, "patch_delta_e": null}])"));
}

TEST(DriftOutputTest, TheTrendListsEachClientsJobsFromTheOkJobOn) {
  // Job 1 of a has a large shift of 9 that would stand out if it were listed or used as reference.
  // Job 4 has another chart under the same name.
  const std::vector<RecordedJob> jobs{
      job("a", 1, 9),    job("a", 2, 0), job("a", 3, 0.5), job("a", 4, 0, threePatches(61)),
      job("a", 5, 1.25), job("b", 1, 0), job("b", 2, 0)};
  const VerifyOptions options = cie76(2);
  const auto verified = zelk::host::colour::verifyJobs(jobs, options);
  EXPECT_EQ(zelk::host::colour::driftText(verified, options),
            "drift a against job 2 (chart c.cie; CIE76; mean and peak per sensor)\n"
            "    job   mean 1   peak 1   mean 2   peak 2   mean 3   peak 3   mean 4   peak 4\n"
            "      2     0.00     0.00     0.00     0.00     0.00     0.00     0.00     0.00"
            "  (OK job)\n"
            "      3     0.00     0.00     0.50     0.50     0.00     0.00     0.00     0.00\n"
            "      4  not compared: another chart (c.cie)\n"
            "      5     0.00     0.00     1.25     1.25     0.00     0.00     0.00     0.00\n")
      << "b has no job compared but its OK job";
  const auto events = zelk::host::colour::verificationJsonl(
      verified[2], zelk::host::colour::jobDeltas(*verified[2].job, options.formula), options);
  const auto drift = events.find(R"({"event":"drift")");
  ASSERT_NE(drift, std::string::npos);
  // The search stops at the first drift event, which is sensor 1's, and the text is cut at its
  // newline because each event is one line.
  EXPECT_EQ(nlohmann::json::parse(events.substr(drift, events.find('\n', drift) - drift)),
            nlohmann::json::parse(R"({"event": "drift", "client": "a", "job": 3, "sensor": 1,
              "ok_job": 2, "formula": "76", "patches": 3, "mean": 0.0, "max": 0.0,
              "max_id": "A", "p95": 0.0, "over": 0})"));
  EXPECT_EQ(
      zelk::host::colour::verificationJsonl(
          verified[1], zelk::host::colour::jobDeltas(*verified[1].job, options.formula), options)
          .find("\"drift\""),
      std::string::npos)
      << "the OK job has no drift events";
}

TEST(DriftToleranceSetTest, ASetLimitsTheDriftsMeanPeakAndPercentile) {
  const auto set = zelk::host::colour::parseToleranceSet(
      R"({"criteria": [{"mean": 2}], "drift": {"mean": 0.5, "p95": 1}})");
  ASSERT_TRUE(set.ok()) << set.status().message();
  const auto& criteria = set.value().tolerances.criteria;
  ASSERT_EQ(criteria.size(), 3u);
  // Criteria on the chart come first, so index 0 is the mean limit of 2 and the drift limits
  // follow, mean before p95.
  EXPECT_EQ(criteria[1].differences, Differences::kDrift);
  EXPECT_EQ(criteria[1].measure, Measure::kMean);
  EXPECT_EQ(criteria[2].measure, Measure::kP95);
  EXPECT_EQ(zelk::host::colour::criterionName(criteria[2]), "drift p95");
  const auto bad = zelk::host::colour::parseToleranceSet(R"({"drift": {"group": "solids"}})");
  ASSERT_FALSE(bad.ok());
  EXPECT_THAT(bad.status().message(), HasSubstr("drift: the key \"group\" is not known"));
}

}  // namespace
