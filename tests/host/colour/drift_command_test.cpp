// Drift within a run through zelk-host: jobs played through the module
// drift from the OK job as --sensor-drift says, fail the verdict past
// --max-drift, are compared per client and per chart, and an OK job that
// the run cannot have is refused before anything runs.
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/host/colour/colour_host_process.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using testing::HasSubstr;
using zelk::host::Patch;
using namespace zelk::host::colour::testing;

// A folder with the chart c.cie, another chart d.cie, and a scenario
// `name` of chart steps that play the files `charts`.
std::filesystem::path folderWith(const std::string& name, const std::vector<std::string>& charts) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kAsymmetric));
  std::vector<Patch> other = kAsymmetric;
  other.pop_back();
  writeFile(folder / "d.cie", labChartText(other));
  std::string steps;
  for (const std::string& chart : charts) {
    steps += "{\"chart\": {\"file\": \"" + chart + "\"}}\n";
  }
  writeFile(folder / name, steps);
  return folder;
}

// The drift events of `jsonl` by client, job and sensor: their mean and max.
std::map<std::string, std::pair<double, double>> driftOf(const std::string& jsonl) {
  std::map<std::string, std::pair<double, double>> drift;
  for (const auto& event : events(jsonl, "drift")) {
    const std::string key = event["client"].get<std::string>() + " job " +
                            std::to_string(event["job"].get<int>()) + " sensor " +
                            std::to_string(event["sensor"].get<int>()) + " against " +
                            std::to_string(event["ok_job"].get<int>());
    drift[key] = {event["mean"].get<double>(), event["max"].get<double>()};
  }
  return drift;
}

// Sensor 1 drifts by 0.5 per job (0.3 in L*, 0.4 in b*), sensor 3 by 1
// (-0.6 in a*, 0.8 in b*): in CIE76 job n is (n - k) times that from OK job k.
TEST(DriftCommandTest, DriftGrowsJobByJobAsTheSensorModelSays) {
  const auto folder = folderWith("four.jsonl", {"c.cie", "c.cie", "c.cie", "c.cie"});
  const std::string models =
      "--sensor-drift 1:0.3,0,0.4 --sensor-drift 3:0,-0.6,0.8 --sensor-noise 4:0.5 --delta-e 76 "
      "--verify "
      "--quiet --format jsonl four.jsonl";
  for (const int okJob : {1, 2}) {
    SCOPED_TRACE("OK job " + std::to_string(okJob));
    const Outcome outcome = host(folder, models + (okJob == 1 ? std::string() : " --ok-job 2"));
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const auto drift = driftOf(outcome.out);
    EXPECT_EQ(drift.size(), 4u * (4 - okJob)) << "every job after the OK job, every sensor";
    for (int job = okJob + 1; job <= 4; ++job) {
      const std::string against = " against " + std::to_string(okJob);
      const auto at = [&](int sensor) {
        return drift.at("client-1 job " + std::to_string(job) + " sensor " +
                        std::to_string(sensor) + against);
      };
      EXPECT_NEAR(at(1).first, 0.5 * (job - okJob), 1e-9) << "job " << job;
      EXPECT_NEAR(at(1).second, 0.5 * (job - okJob), 1e-9) << "job " << job;
      EXPECT_NEAR(at(3).first, 1.0 * (job - okJob), 1e-9) << "job " << job;
      EXPECT_EQ(at(2).second, 0.0) << "job " << job;
      EXPECT_GT(at(4).first, 0.1) << "noise differs from job to job, job " << job;
    }
  }
}

TEST(DriftCommandTest, ADriftPastTheLimitFailsTheVerdictWithExitThree) {
  const auto folder = folderWith("four.jsonl", {"c.cie", "c.cie", "c.cie", "c.cie"});
  const std::string models =
      "--sensor-drift 1:0.3,0,0.4 --sensor-drift 3:0,-0.6,0.8 --delta-e 76 --quiet four.jsonl";
  const Outcome text = host(folder, models + " --max-drift 1.2");
  EXPECT_EQ(text.status, 3) << text.err;
  EXPECT_THAT(text.out, HasSubstr("drift client-1 against job 1 (chart c.cie; CIE76; mean and "
                                  "peak per sensor)\n"));
  EXPECT_THAT(text.out,
              HasSubstr("\n      4     1.50     1.50     0.00     0.00     3.00     3.00"));
  EXPECT_THAT(text.out, HasSubstr("FAIL client-1 job 3 sensor 3: drift mean \u0394E76 2.00 > "
                                  "1.20 (worst patch "));
  EXPECT_THAT(text.out, HasSubstr("FAIL client-1 job 4 sensor 1: drift mean \u0394E76 1.50 > "));
  EXPECT_THAT(text.out, HasSubstr("FAIL: 3 of 12 criteria failed, in 2 of 4 jobs\n"));

  const Outcome jsonl = host(folder, models + " --max-drift 1.2 --format jsonl");
  EXPECT_EQ(jsonl.status, 3) << jsonl.err;
  const auto verdict = events(jsonl.out, "verdict");
  ASSERT_EQ(verdict.size(), 1u);
  std::vector<std::string> failed;
  for (const auto& failure : verdict[0]["failures"]) {
    EXPECT_EQ(failure["criterion"], "drift mean");
    EXPECT_EQ(failure["formula"], "76");
    EXPECT_EQ(failure["limit"], 1.2);
    failed.push_back("job " + std::to_string(failure["job"].get<int>()) + " sensor " +
                     std::to_string(failure["sensor"].get<int>()));
  }
  EXPECT_THAT(failed, testing::ElementsAre("job 3 sensor 3", "job 4 sensor 1", "job 4 sensor 3"));

  const Outcome within = host(folder, models + " --max-drift 3.5");
  EXPECT_EQ(within.status, 0) << within.err;
  EXPECT_THAT(within.out, HasSubstr("PASS: 12 criteria met in 4 jobs\n"));
}

// Two clients, the second chart once between: each client against its own
// first job, the other chart's job not compared.
TEST(DriftCommandTest, JobsAreComparedPerClientAndOnlyWithinTheOkJobsChart) {
  const auto folder = folderWith("mixed.jsonl", {"c.cie", "d.cie", "c.cie"});
  const Outcome outcome = host(folder,
                               "--clients 2 --sensor-drift 2:0.5,0,0 --delta-e 76 --quiet "
                               "--max-drift 0.9 --format jsonl mixed.jsonl");
  EXPECT_EQ(outcome.status, 3) << outcome.err;
  const auto drift = driftOf(outcome.out);
  ASSERT_EQ(drift.size(), 8u);
  for (const char* client : {"client-1", "client-2"}) {
    EXPECT_NEAR(drift.at(client + std::string(" job 3 sensor 2 against 1")).first, 1.0, 1e-9);
  }
  EXPECT_EQ(events(outcome.out, "verdict")[0]["failures"].size(), 2u);
  const Outcome text = host(folder, "--clients 2 --verify --quiet mixed.jsonl");
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("drift client-2 against job 1"));
  EXPECT_THAT(text.out, HasSubstr("\n      2  not compared: another chart (d.cie)\n"));
}

TEST(DriftCommandTest, AnOkJobTheRunCannotHaveExitsTwoBeforeAnythingRuns) {
  const auto folder = folderWith("two.jsonl", {"c.cie", "c.cie"});
  writeFile(folder / "none.jsonl", "{\"subscribe\": \"late\"}\n");
  const struct {
    const char* arguments;
    const char* expected;
  } cases[] = {
      {"--chart c.cie --ok-job 2",
       "--ok-job 2: no client can receive a job 2; --chart sends measurements in 1 step"},
      {"--ok-job 3 two.jsonl",
       "--ok-job 3: no client can receive a job 3; two.jsonl sends measurements in 2 steps"},
      {"--ok-job 1 none.jsonl", "--ok-job 1: none.jsonl plays no chart to compare jobs of"},
      {"--ok-job 0 two.jsonl", "--ok-job"},
      {"--ok-job 1.5 two.jsonl", "--ok-job"},
      {"--max-drift nan two.jsonl", "--max-drift"},
  };
  for (const auto& testCase : cases) {
    expectRefusedBeforeAnythingRuns(folder, testCase.arguments, testCase.expected);
  }
}

// A client that subscribes after the first job has one job fewer: it has
// no job 3 to compare with, which fails the verdict even without a limit.
TEST(DriftCommandTest, AClientWithoutTheOkJobFailsTheVerdict) {
  const auto folder = folderWith("late.jsonl", {"c.cie"});
  writeFile(folder / "late.jsonl",
            slurp(folder / "late.jsonl") + "{\"subscribe\": \"late\"}\n" +
                "{\"chart\": {\"file\": \"c.cie\"}}\n{\"chart\": {\"file\": \"c.cie\"}}\n");
  const Outcome text = host(folder, "--ok-job 3 --quiet late.jsonl");
  EXPECT_EQ(text.status, 3) << text.err;
  EXPECT_THAT(text.out,
              HasSubstr("FAIL late: no job 3 played from a chart to compare its jobs with "
                        "(--ok-job 3)\nFAIL: 0 criteria met in 5 jobs; 1 client without job 3 to "
                        "compare with\n"));
  const Outcome jsonl = host(folder, "--ok-job 3 --quiet --format jsonl late.jsonl");
  EXPECT_EQ(jsonl.status, 3) << jsonl.err;
  const auto verdict = events(jsonl.out, "verdict");
  ASSERT_EQ(verdict.size(), 1u);
  EXPECT_EQ(verdict[0]["pass"], false);
  ASSERT_EQ(verdict[0]["failures"].size(), 1u);
  EXPECT_EQ(verdict[0]["failures"][0]["client"], "late");
  EXPECT_EQ(verdict[0]["failures"][0]["criterion"], "ok job");
  EXPECT_EQ(verdict[0]["failures"][0]["job"], 3);
}

}  // namespace
