// Jobs handled as they end, on several threads, give what the whole run
// gave when every job was kept to its end: the same verifications (their
// drift from the OK job too) in the same order, the same clients without an
// OK job, the same text of the verification (kept in memory or in a
// temporary file), the same report and the same records; and no job keeps
// its measured values.
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/colour/cgats_record.h"
#include "host/colour/chart_play.h"
#include "host/colour/drift.h"
#include "host/colour/finished_jobs.h"
#include "host/colour/recorder.h"
#include "host/colour/report.h"
#include "host/colour/verification_output.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using zelk::host::Chart;
using zelk::host::ChartPlay;
using zelk::host::ChartStep;
using zelk::host::Patch;
using zelk::host::colour::FinishedJobs;
using zelk::host::colour::FinishedJobsOptions;
using zelk::host::colour::JobVerification;
using zelk::host::colour::OutputFiles;
using zelk::host::colour::RecordedJob;
using zelk::host::colour::Recorder;
using zelk::host::colour::SwatchReport;
using zelk::host::colour::VerifyOptions;
using namespace zelk::host::colour::testing;

std::shared_ptr<const Chart> chartOf(std::size_t patches) {
  auto chart = std::make_shared<Chart>();
  chart->name = "c.cie";
  for (std::size_t i = 0; i < patches; ++i) {
    chart->patches.push_back(
        {"P" + std::to_string(i + 1),
         {20.0 + static_cast<double>(i % 70), -30.0 + static_cast<double>(i % 53),
          25.0 - static_cast<double>(i % 41)}});
  }
  return chart;
}

std::string pageOf(const SwatchReport& report) {
  std::ostringstream page;
  report.write(page, {});
  return page.str();
}

// Plays `jobs` jobs of a chart of `patches` patches to each of `clients`
// (every job of the one client after the other's, as a run delivers them),
// each job's sensors off by a little more and every other job smaller, so
// that the threads finish jobs out of turn, into a recorder that keeps them
// all and one whose jobs go to FinishedJobs on four threads; then holds the
// two against each other, the OK job being `okJob`.
void expectTheSameAsWholeJobs(std::size_t patches,
                              const std::vector<std::string>& clients,
                              int jobs,
                              std::optional<int> okJob = std::nullopt) {
  const auto folder = scratchFolder();
  const auto chart = chartOf(patches);
  VerifyOptions options;
  options.tolerance = 0.5;
  options.okJob = okJob;
  SwatchReport report(options);
  OutputFiles files;
  FinishedJobsOptions handling;
  handling.verify = &options;
  handling.verifying = true;
  handling.recordFolder = folder / "streamed";
  handling.created = "2026-01-01T00:00:00Z";
  handling.files = &files;
  handling.report = &report;
  handling.threads = 4;
  handling.shown = [&options](const JobVerification& verification,
                              const zelk::host::colour::JobDeltas& deltas) {
    return zelk::host::colour::verificationJsonl(verification, deltas, options);
  };
  FinishedJobs finished(handling);
  Recorder streamed(&finished);
  Recorder whole;
  std::vector<ChartPlay> plays;
  for (int job = 1; job <= jobs; ++job) {
    ChartStep step;
    step.deviations[1] = {0.1 * job, 0, -0.05 * job};
    step.deviations[3] = {0, 0.2 * job, 0};
    plays.push_back(
        zelk::host::colour::planPlay(job % 2 == 0 ? chartOf(patches / 4) : chart, step));
  }
  for (const ChartPlay& play : plays) {
    for (const std::string& client : clients) {
      receivePlay(streamed, client, play);
      receivePlay(whole, client, play);
    }
  }
  finished.finish();
  EXPECT_TRUE(streamed.takeJobs().empty()) << "every job ended and went on";
  const std::vector<RecordedJob> kept = whole.takeJobs();
  const auto expected = zelk::host::colour::verifyJobs(kept, options);
  const auto got = finished.verifications();
  ASSERT_EQ(got.size(), expected.size());
  std::string expectedText;
  for (std::size_t index = 0; index < got.size(); ++index) {
    SCOPED_TRACE(index);
    EXPECT_EQ(got[index].job->client, expected[index].job->client);
    EXPECT_EQ(got[index].job->number, expected[index].job->number);
    EXPECT_EQ(got[index].sensors[1].mean, expected[index].sensors[1].mean);
    EXPECT_EQ(got[index].agreement.max, expected[index].agreement.max);
    ASSERT_EQ(got[index].drift.has_value(), expected[index].drift.has_value());
    if (got[index].drift) {
      EXPECT_EQ(got[index].drift->okJob, expected[index].drift->okJob);
      EXPECT_EQ(got[index].drift->sensors[1].mean, expected[index].drift->sensors[1].mean);
    }
    EXPECT_TRUE(got[index].job->sensors[0].empty());
    expectedText += zelk::host::colour::verificationJsonl(
        expected[index], zelk::host::colour::jobDeltas(*expected[index].job, options.formula),
        options);
  }
  EXPECT_EQ(finished.clientsWithoutOkJob(), zelk::host::colour::clientsWithoutOkJob(expected));
  std::ostringstream shown;
  ASSERT_TRUE(finished.writeShown(shown).ok());
  EXPECT_TRUE(shown.str() == expectedText) << "the verification's text differs";
  SwatchReport wholeReport(options);
  for (const JobVerification& verification : expected) {
    wholeReport.add(verification,
                    zelk::host::colour::jobDeltas(*verification.job, options.formula));
  }
  for (const JobVerification& verification : got) {
    report.addFigures(verification);
  }
  EXPECT_TRUE(pageOf(report) == pageOf(wholeReport)) << "the report differs";

  EXPECT_TRUE(finished.takeRecordProblems().empty());
  OutputFiles wholeFiles;
  ASSERT_TRUE(zelk::host::colour::writeRecords(folder / "whole", kept, handling.created, wholeFiles)
                  .empty());
  for (const RecordedJob& job : kept) {
    for (int sensor = 1; sensor <= 4; ++sensor) {
      EXPECT_EQ(readText(zelk::host::colour::recordPath(folder / "streamed", job, sensor)),
                readText(zelk::host::colour::recordPath(folder / "whole", job, sensor)));
    }
  }
}

TEST(FinishedJobsTest, ClientsWhoseJobsEndInTurnGetWhatWholeJobsGave) {
  // By clients out of the order of their names; drift from each client's
  // first job, from its job 3, and from a job that none has.
  for (const std::optional<int> okJob :
       {std::optional<int>(), std::optional<int>(3), std::optional<int>(40)}) {
    SCOPED_TRACE(okJob.value_or(0));
    expectTheSameAsWholeJobs(40, {"b", "a", "c"}, 12, okJob);
  }
}

TEST(FinishedJobsTest, AVerificationTooLargeForMemoryIsKeptInAFileAndShownTheSame) {
  // About 1.8 MB of patch events a job: the fourth goes past 4 MiB.
  expectTheSameAsWholeJobs(2000, {"client-1"}, 4);
}

}  // namespace
