// zelk-host's colour workflow options run as a program: verdicts that say
// which criterion failed, tolerance sets, the colour difference chosen,
// record folders that never mix runs, one offset per sensor, and what the
// text and JSON Lines outputs show of a chart play, with and without
// --quiet.
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/host/colour/colour_host_process.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using testing::HasSubstr;
using testing::Not;
using zelk::host::Patch;
using namespace zelk::host::colour::testing;

// A folder with c.cie, kAsymmetric's seven patches: played as one message
// of 16, nine of them padding.
std::filesystem::path folderWithChart() {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kAsymmetric));
  return folder;
}

// The lines of `text` that start with `start`.
std::vector<std::string> linesStarting(const std::string& text, const std::string& start) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    if (line.rfind(start, 0) == 0) {
      lines.push_back(line);
    }
  }
  return lines;
}

// Sensor 2 reads 1 L* high, sensor 3 far off: the failed criteria are
// lines of their own naming client, job, sensor, criterion, limit, value
// and worst patch, and the verdict line follows; jsonl has the same as one
// event. Without a failure the verdict says PASS, and the exit status 0.
TEST(ColourOptionsTest, VerdictsNameEachFailedCriterionAndEndInOneVerdictLine) {
  const auto folder = folderWithChart();
  const std::string offsets = "--chart c.cie --sensor-offset 2:1,0,0 --sensor-offset 3:0,0,6 ";
  const Outcome text = host(folder, offsets + "--max-delta-e 0.5 --max-agreement 3");
  EXPECT_EQ(text.status, 3);
  const auto failures = linesStarting(text.out, "FAIL client-1");
  ASSERT_EQ(failures.size(), 3u) << text.out;
  EXPECT_THAT(failures[0], testing::MatchesRegex("FAIL client-1 job 1 sensor 2: mean \u0394E00 "
                                                 "0\\.[0-9][0-9] > 0\\.50 \\(worst patch "
                                                 "[A-Z][0-9], 1\\.00\\)"));
  EXPECT_THAT(failures[1], testing::StartsWith("FAIL client-1 job 1 sensor 3: mean \u0394E00 "));
  EXPECT_THAT(failures[2], testing::StartsWith("FAIL client-1 job 1: agreement peak \u0394E00 "));
  EXPECT_THAT(text.out, HasSubstr("\nFAIL: 3 of 5 criteria failed, in 1 of 1 job\n"));

  const Outcome jsonl =
      host(folder, offsets + "--max-delta-e 0.5 --max-agreement 3 --format jsonl");
  EXPECT_EQ(jsonl.status, 3);
  const auto verdicts = events(jsonl.out, "verdict");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0]["pass"], false);
  ASSERT_EQ(verdicts[0]["failures"].size(), 3u);
  const auto& first = verdicts[0]["failures"][0];
  EXPECT_EQ(first["client"], "client-1");
  EXPECT_EQ(first["job"], 1);
  EXPECT_EQ(first["sensor"], 2);
  EXPECT_EQ(first["criterion"], "mean");
  EXPECT_EQ(first["limit"], 0.5);
  EXPECT_GT(first["value"].get<double>(), 0.5);
  EXPECT_TRUE(first["patch"].is_string());
  EXPECT_TRUE(verdicts[0]["failures"][2]["sensor"].is_null()) << "agreement is of no sensor";

  const Outcome pass = host(folder, offsets + "--max-delta-e 10 --max-agreement 10");
  EXPECT_EQ(pass.status, 0) << pass.err;
  EXPECT_THAT(pass.out, HasSubstr("\nPASS: 5 criteria met in 1 job\n"));
  EXPECT_THAT(pass.out, Not(HasSubstr("FAIL")));
  const Outcome unlimited = host(folder, offsets + "--verify");
  EXPECT_EQ(unlimited.status, 0);
  EXPECT_THAT(unlimited.out, Not(HasSubstr("PASS"))) << "no limit, no verdict";
}

// The shipped tolerance set judges per patch group and names itself; the
// colour difference follows the set, and a --delta-e that contradicts it
// is refused before anything runs, as are bad files.
TEST(ColourOptionsTest, ATolerancesFileJudgesEachGroupInItsColourDifference) {
  const auto folder = folderWithChart();
  const std::string example = std::string(ZELK_SOURCE_DIR) + "/examples/tolerances.json";
  const Outcome judged =
      host(folder, "--chart c.cie --sensor-offset 1:1.5,0,0 --tolerances " + example);
  EXPECT_EQ(judged.status, 3);
  EXPECT_THAT(judged.out, HasSubstr("FAIL client-1 job 1 sensor 1: mean \u0394E00 1."))
      << judged.out;
  EXPECT_THAT(judged.out, HasSubstr("FAIL press check: "));
  const Outcome same = host(folder, "--chart c.cie --delta-e 2000 --tolerances " + example);
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_THAT(same.out, HasSubstr("PASS press check: "));

  writeFile(folder / "cmc.json", R"({"delta_e": "cmc", "criteria": [{"peak": 0.2}]})");
  const Outcome cmc = host(folder, "--chart c.cie --sensor-offset 4:0,0,1 --tolerances cmc.json");
  EXPECT_EQ(cmc.status, 3);
  EXPECT_THAT(cmc.out, HasSubstr("CMC 2:1"));
  EXPECT_THAT(cmc.out, HasSubstr("FAIL client-1 job 1 sensor 4: peak \u0394Ecmc "));

  writeFile(folder / "broken.json", R"({"criteria": [{"group": "whites", "mean": 1}]})");
  const struct {
    const char* arguments;
    const char* expected;
  } refused[] = {
      {"--chart c.cie --delta-e 76 --tolerances cmc.json",
       "--tolerances cmc.json: its limits are \u0394Ecmc, --delta-e asks for \u0394E76"},
      {"--chart c.cie --tolerances broken.json",
       "--tolerances broken.json: criteria[0].group: must be one of all, paper white"},
      {"--chart c.cie --tolerances missing.json", "cannot read"},
      {"--chart c.cie --delta-e 95", "--delta-e: must be 2000, 94, 76 or cmc"},
      {"--chart c.cie --max-agreement nan", "--max-agreement: must be a finite number"},
  };
  for (const auto& testCase : refused) {
    const Outcome outcome = host(folder, testCase.arguments);
    EXPECT_EQ(outcome.status, 2) << testCase.arguments;
    EXPECT_THAT(outcome.err, HasSubstr(testCase.expected)) << testCase.arguments;
    EXPECT_THAT(outcome.out, testing::IsEmpty()) << "nothing ran: " << testCase.arguments;
  }
}

// A folder that holds records is refused, with nothing written; with
// --overwrite the new run replaces them as a whole, so no job of the
// earlier run stays beside the new one. A folder with other files besides
// records is not replaced.
TEST(ColourOptionsTest, ARecordFolderHoldsOneRunOnly) {
  const auto folder = folderWithChart();
  writeFile(folder / "three.jsonl", std::string(3, '\n') +
                                        "{\"chart\": {\"file\": \"c.cie\"}}\n"
                                        "{\"chart\": {\"file\": \"c.cie\"}}\n"
                                        "{\"chart\": {\"file\": \"c.cie\"}}\n");
  ASSERT_EQ(host(folder, "--record rec three.jsonl").status, 0);
  ASSERT_TRUE(std::filesystem::exists(folder / "rec" / "client-1" / "job-3-sensor-4.ti3"));
  const std::string before = slurp(folder / "rec" / "client-1" / "job-1-sensor-1.ti3");

  const Outcome refused = host(folder, "--chart c.cie --sensor-offset 1:5,0,0 --record rec");
  EXPECT_EQ(refused.status, 2);
  EXPECT_THAT(refused.err,
              HasSubstr("--record rec: rec holds the records of an earlier run (rec/client-1/"));
  EXPECT_THAT(refused.err, HasSubstr("record into another folder, or give --overwrite"));
  EXPECT_THAT(refused.out, testing::IsEmpty()) << "nothing ran";
  EXPECT_EQ(slurp(folder / "rec" / "client-1" / "job-1-sensor-1.ti3"), before);

  const Outcome replaced =
      host(folder, "--chart c.cie --sensor-offset 1:5,0,0 --record rec --overwrite");
  EXPECT_EQ(replaced.status, 0) << replaced.err;
  EXPECT_NE(slurp(folder / "rec" / "client-1" / "job-1-sensor-1.ti3"), before);
  EXPECT_FALSE(std::filesystem::exists(folder / "rec" / "client-1" / "job-3-sensor-4.ti3"))
      << "the earlier run's job 3 is gone";
  std::size_t beside = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    beside += entry.path().filename().string().rfind("rec.", 0) == 0 ? 1 : 0;
  }
  EXPECT_EQ(beside, 0u) << "no folder of either run is left beside rec";

  writeFile(folder / "rec" / "notes.txt", "mine\n");
  const Outcome mixed = host(folder, "--chart c.cie --record rec --overwrite");
  EXPECT_EQ(mixed.status, 2);
  EXPECT_THAT(mixed.err, HasSubstr("rec also holds rec/notes.txt, which is no record"));
  EXPECT_EQ(slurp(folder / "rec" / "notes.txt"), "mine\n");
  EXPECT_EQ(host(folder, "--chart c.cie --record other --overwrite").status, 0)
      << "--overwrite of a new folder simply records";
}

TEST(ColourOptionsTest, EachSensorTakesOneOffset) {
  const auto folder = folderWithChart();
  const Outcome twice = host(folder,
                             "--chart c.cie --sensor-offset 2:1,0,0 --sensor-offset 3:0,0,0 "
                             "--sensor-offset 2:0,1,0 --record rec");
  EXPECT_EQ(twice.status, 2);
  EXPECT_THAT(twice.err, HasSubstr("--sensor-offset 2:0,1,0: sensor 2 has an offset already "
                                   "(2:1,0,0); give one per sensor"));
  EXPECT_FALSE(std::filesystem::exists(folder / "rec"));
}

// Text tables number a chart play's patches as the chart does, each with its
// SAMPLE_ID, the padding marked; jsonl keeps the module's order, last patch
// first. --quiet leaves the measurements out of both and keeps the
// verification and the verdict.
TEST(ColourOptionsTest, TablesFollowTheChartJsonlTheModuleAndQuietKeepsTheVerdict) {
  const auto folder = folderWithChart();
  const Outcome text = host(folder, "--chart c.cie --sensor-offset 1:0.5,0,0");
  ASSERT_EQ(text.status, 0) << text.err;
  std::vector<std::string> rows;
  for (int row = 1; row <= 9; ++row) {
    const auto numbered = linesStarting(text.out, "   " + std::to_string(row) + "  ");
    rows.insert(rows.end(), numbered.begin(), numbered.end());
  }
  ASSERT_EQ(rows.size(), 7u) << text.out;
  for (std::size_t row = 0; row < rows.size(); ++row) {
    EXPECT_THAT(rows[row], testing::StartsWith("   " + std::to_string(row + 1) + "  " +
                                               kAsymmetric[row].id + "  "));
  }
  EXPECT_THAT(rows[0], HasSubstr(" 71.75   12.50   -3.75   71.25 "));
  EXPECT_EQ(linesStarting(text.out, " pad  ").size(), 9u);

  const Outcome jsonl = host(folder, "--chart c.cie --format jsonl");
  const auto measurements = events(jsonl.out, "measurement");
  ASSERT_EQ(measurements.size(), 1u);
  const auto& values = measurements[0]["sensors"][0];
  ASSERT_EQ(values.size(), 16u);
  EXPECT_EQ(values[15][0], kAsymmetric[0].lab.lightness) << "the first patch comes last";
  EXPECT_EQ(values[9][0], kAsymmetric[6].lab.lightness)
      << "then the chart's last, before the padding";

  for (const char* format : {"text", "jsonl"}) {
    SCOPED_TRACE(format);
    const Outcome quiet = host(folder, std::string("--chart c.cie --quiet --max-delta-e 1 "
                                                   "--sensor-offset 1:2,0,0 --format ") +
                                           format);
    EXPECT_EQ(quiet.status, 3);
    EXPECT_THAT(quiet.out, Not(HasSubstr("measurement")));
    EXPECT_THAT(quiet.out, HasSubstr("verification"));
    EXPECT_THAT(quiet.out, HasSubstr("phase"));
    EXPECT_THAT(quiet.out, testing::AnyOf(HasSubstr("FAIL client-1 job 1 sensor 1"),
                                          HasSubstr("\"event\":\"verdict\"")));
  }
}

}  // namespace
