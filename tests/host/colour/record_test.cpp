// Recording what clients receive: jobs, patch order and SAMPLE_IDs, skipped
// measurements, and the CGATS files read back with Little CMS and checked by
// an outside verification tool.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>

#include "host/colour/cgats_record.h"
#include "host/colour/chart_play.h"
#include "host/colour/lcms_context.h"
#include "host/colour/record_folder.h"
#include "host/colour/recorder.h"
#include "host/colour/verification.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using testing::ElementsAre;
using zelk::host::Chart;
using zelk::host::LabValue;
using zelk::host::Patch;
using zelk::host::colour::RecordedJob;
using zelk::host::colour::RecordedValue;
using zelk::host::colour::Recorder;
using namespace zelk::host::colour::testing;

// An asymmetric chart: no two patches alike, and its order is not sorted.
std::shared_ptr<const Chart> asymmetricChart() {
  // Five patches fit into one message, so the tests that use this chart need only the first
  // message of its play.
  return std::make_shared<const Chart>(Chart{"asym.cie",
                                             {{"C3", {71.25, 12.5, -3.75}},
                                              {"A1", {22.5, -40.25, 18}},
                                              {"B7", {95.5, 0.25, 1.5}},
                                              {"Q0", {48.75, 60.5, 44.25}},
                                              {"D2", {33, -8.5, -55.25}}}});
}

// A chart of `count` patches, none alike, "P1" to "Pn".
std::shared_ptr<const Chart> numberedChart(std::size_t count) {
  auto chart = std::make_shared<Chart>(Chart{"numbered.cie"});
  for (std::size_t i = 0; i < count; ++i) {
    const double step = static_cast<double>(i);
    // The three values move in different directions, so swapped channels show: P1 is 20, -10, 5
    // and P24 is 43, 13, -18.
    chart->patches.push_back({"P" + std::to_string(i + 1), {20 + step, step - 10, 5 - step}});
  }
  return chart;
}

// The chart's play, sensor s (from 0) off by s/10 in L*.
zelk::host::ChartPlay playOf(std::shared_ptr<const Chart> chart) {
  // One step of deviations applies to the whole play. The sensors lie 0, 0.1, 0.2 and 0.3 above
  // the chart, so values handed to the wrong sensor are noticed.
  zelk::host::ChartStep step;
  for (std::size_t sensor = 0; sensor < 4; ++sensor) {
    step.deviations[sensor].lightness = 0.1 * static_cast<double>(sensor);
  }
  return zelk::host::colour::planPlay(std::move(chart), step);
}

// The patch indices in the order the recorder stored them, so a comparison checks order, gaps and
// repeats at once.
std::vector<std::uint32_t> patchesOf(const std::vector<RecordedValue>& values) {
  std::vector<std::uint32_t> patches;
  for (const RecordedValue& value : values) {
    patches.push_back(value.patch);
  }
  return patches;
}

// Counts sensors from 0, like the job's array. For a job without a chart patchName gives the
// patch's number from 1, as the plain jobs below show.
std::vector<std::string> namesOf(const RecordedJob& job, int sensor) {
  std::vector<std::string> names;
  for (const RecordedValue& value : job.sensors[sensor]) {
    names.push_back(zelk::host::colour::patchName(job, value.patch));
  }
  return names;
}

// The indices from `begin` up to but not including `end`: upTo(3) gives 0, 1, 2 and upTo(3, 1)
// gives 1, 2.
std::vector<std::uint32_t> upTo(std::uint32_t end, std::uint32_t begin = 0) {
  std::vector<std::uint32_t> patches;
  for (std::uint32_t patch = begin; patch < end; ++patch) {
    patches.push_back(patch);
  }
  return patches;
}

// 24 patches: 16, then 8 and 8 repeats. The module lists each message's
// values last first; the recorder places each at its patch and leaves the
// repeats out.
TEST(RecorderTest, ChartJobsPlaceEachValueAtItsPatchAndLeaveThePaddingOut) {
  Recorder recorder;
  const auto play = playOf(numberedChart(24));
  ASSERT_EQ(play.messages.size(), 2u);
  zelk::host::colour::testing::receivePlay(recorder, "client-1", play);
  const auto jobs = recorder.takeJobs();
  ASSERT_EQ(jobs.size(), 1u);
  const RecordedJob& job = jobs[0];
  EXPECT_EQ(job.number, 1);
  EXPECT_EQ(job.skipped, 0);
  // The job has to share the play's own chart, not hold an equal copy: the pointers are compared.
  ASSERT_EQ(job.chart, play.chart);
  for (std::size_t sensor = 0; sensor < 4; ++sensor) {
    SCOPED_TRACE("sensor " + std::to_string(sensor + 1));
    // Exactly 0 to 23, once each; a repeat taken for a value would lengthen the list, and values
    // left in the module's order would reverse parts of it.
    EXPECT_EQ(patchesOf(job.sensors[sensor]), upTo(24));
    for (const RecordedValue& value : job.sensors[sensor]) {
      const zelk::host::LabValue& chart = job.chart->patches[value.patch].lab;
      // The deviation shows in L* alone; b* must match the chart. The tolerance only covers
      // floating-point rounding.
      EXPECT_NEAR(value.lab.lightness, chart.lightness + 0.1 * static_cast<double>(sensor), 1e-9);
      EXPECT_NEAR(value.lab.b, chart.b, 1e-9);
    }
  }
  EXPECT_EQ(namesOf(job, 0).back(), "P24");
}

// A result that is not valid holds no values: those of the next message
// still go to their own patches.
TEST(RecorderTest, ValuesAfterASkippedMeasurementKeepTheirPatches) {
  Recorder recorder;
  const auto play = playOf(numberedChart(35));
  ASSERT_EQ(play.messages.size(), 2u);
  // The first of the two messages fails as a whole, so the patches it would have measured must be
  // missing from the job.
  auto skipped = moduleResultOf(play.messages[0]);
  skipped.setDataIsOk(false);
  // The index tells the recorder which message of the play this result answers, and through the
  // play's layout which patches it covers.
  recorder.received("client-1", skipped, {&play, 0});
  recorder.received("client-1", moduleResultOf(play.messages[1]), {&play, 1});
  const auto jobs = recorder.takeJobs();
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].skipped, 1);
  // The second message's values begin at the patch where the layout puts that message and run to
  // patch 34. A recorder that merely counted received values would start them at 0.
  EXPECT_EQ(patchesOf(jobs[0].sensors[2]),
            upTo(35, static_cast<std::uint32_t>(play.layout[1].first)));
}

TEST(RecorderTest, PlainJobsAreNumberedByPositionAndSplitAtJobFlags) {
  Recorder recorder;
  const std::vector<LabValue> two{{10, 0, 0}, {20, 0, 0}};
  // Sensor 4 sends one value where the others send two, so the sensors' positions have to be
  // counted separately.
  const std::array<std::vector<LabValue>, 4> sensors{two, two, two, {{30, 0, 0}}};
  // The two flags say whether the message is the first and the last of its job. The empty last
  // argument means that no play is known, so the job has no chart.
  recorder.received("a", moduleResult(sensors, false, false), {});  // a job without a first flag
  recorder.received("a", moduleResult(sensors, false, true), {});
  recorder.received("a", moduleResult(sensors, false, false), {});  // after a last: a new job
  recorder.received("a", moduleResult(sensors, true, false), {});   // first: a new job again
  // The fourth argument marks the data as not valid: a whole job that consists of one skipped
  // measurement.
  recorder.received("b", moduleResult({}, true, true, false), {});
  const auto jobs = recorder.takeJobs();
  // Client a's four messages make three jobs, as the first two belong together, and client b adds
  // one.
  ASSERT_EQ(jobs.size(), 4u);
  EXPECT_EQ(jobs[0].client, "a");
  EXPECT_THAT(namesOf(jobs[0], 0), ElementsAre("1", "2", "3", "4"));
  // The third value is the first of the second message, which joined the open job.
  EXPECT_DOUBLE_EQ(jobs[0].sensors[0][2].lab.lightness, 10);
  // One value from each of the two messages, numbered 1 and 2 although the other sensors have
  // reached 4.
  EXPECT_THAT(namesOf(jobs[0], 3), ElementsAre("1", "2"));
  EXPECT_EQ(jobs[1].number, 2);
  EXPECT_EQ(jobs[2].number, 3);
  EXPECT_FALSE(jobs[2].chart);
  EXPECT_EQ(jobs[3].client, "b");
  // Numbering starts again at 1 for each client.
  EXPECT_EQ(jobs[3].number, 1);
  EXPECT_EQ(jobs[3].skipped, 1);
}

// The asymmetric chart with SAMPLE_LOC and CMYK values, as a record of one
// of its jobs keeps them.
std::shared_ptr<const Chart> cmykChart() {
  // Works on a copy, since asymmetricChart returns a chart that must not be changed.
  auto chart = std::make_shared<Chart>(*asymmetricChart());
  chart->hasLocations = true;
  chart->device = zelk::host::DeviceSpace::kCmyk;
  for (std::size_t i = 0; i < chart->patches.size(); ++i) {
    chart->patches[i].location = "R" + std::to_string(i + 1);
    // Device values lie in one flat list, four to a patch, so patch i begins at 4 * i. Cyan climbs
    // by 12.5 per patch and tells the rows apart; 0.0001 and 3.1373 show whether four decimals
    // survive.
    chart->deviceValues.insert(chart->deviceValues.end(),
                               {12.5 * static_cast<double>(i), 0.0001, 3.1373, 100});
  }
  return chart;
}

// Its one message, then an invalid measurement that ends the job.
std::vector<RecordedJob> recordedCmykJob() {
  Recorder recorder;
  const auto play = playOf(cmykChart());
  auto values = moduleResultOf(play.messages[0]);
  // Clearing the flag keeps the job open, so that the invalid measurement below falls into the
  // same job, counts as skipped and then ends it.
  values.setIsLastMeasurementOfJob(false);
  recorder.received("client-1", values, {&play, 0});
  recorder.received("client-1", moduleResult({}, false, true, false), {&play, 1});
  return recorder.takeJobs();
}

// Expects the record `file` of client-1's job 1 (one measurement skipped)
// to hold `job`'s values of `sensor` exactly, beside the chart's names and
// device values; a file that cannot be read or holds another number of
// patches ends the check of this file only.
void expectRecordOfClientOneJobOne(const std::filesystem::path& file,
                                   int sensor,
                                   const RecordedJob& job) {
  // The handle frees the table however the function is left, including through the ASSERTs below.
  const zelk::host::colour::It8Handle it8(cmsIT8LoadFromFile(nullptr, file.c_str()));
  ASSERT_TRUE(it8) << file;
  EXPECT_STREQ(cmsIT8GetSheetType(it8.get()), "CTI3");
  EXPECT_STREQ(cmsIT8GetProperty(it8.get(), "ORIGINATOR"), "zelk-host");
  EXPECT_STREQ(cmsIT8GetProperty(it8.get(), "CREATED"), "2026-12-24T00:00:00Z");
  EXPECT_STREQ(cmsIT8GetProperty(it8.get(), "DEVICE_CLASS"), "OUTPUT");
  EXPECT_STREQ(cmsIT8GetProperty(it8.get(), "COLOR_REP"), "CMYK_LAB");
  // These are entries of a property with subkeys, so they are looked up by property and subkey
  // together.
  EXPECT_STREQ(cmsIT8GetPropertyMulti(it8.get(), "WEIGHTING_FUNCTION", "ILLUMINANT"), "D50");
  EXPECT_STREQ(cmsIT8GetPropertyMulti(it8.get(), "WEIGHTING_FUNCTION", "OBSERVER"), "2 degree");
  EXPECT_EQ(cmsIT8GetPropertyDbl(it8.get(), "SKIPPED_MEASUREMENTS"), 1.0);
  EXPECT_THAT(cmsIT8GetProperty(it8.get(), "DESCRIPTOR"),
              testing::HasSubstr("client client-1, job 1, sensor " + std::to_string(sensor)));
  char** fields = nullptr;
  const int count = cmsIT8EnumDataFormat(it8.get(), &fields);
  // The column order matters: the checks below read by number, with the ID in 0, the location in
  // 1, CMYK in 2 to 5 and Lab in 6 to 8.
  EXPECT_EQ(std::vector<std::string>(fields, fields + count),
            (std::vector<std::string>{"SAMPLE_ID", "SAMPLE_LOC", "CMYK_C", "CMYK_M", "CMYK_Y",
                                      "CMYK_K", "LAB_L", "LAB_A", "LAB_B"}));
  // `sensor` counts from 1 as in file names, the array from 0.
  const auto& values = job.sensors[sensor - 1];
  // This has to hold before the loop, which takes its number of rows from the job and not from the
  // file.
  ASSERT_EQ(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"), static_cast<double>(values.size()));
  for (int row = 0; row < static_cast<int>(values.size()); ++row) {
    const RecordedValue& value = values[row];
    const zelk::host::Patch& patch = job.chart->patches[value.patch];
    EXPECT_EQ(cmsIT8GetDataRowCol(it8.get(), row, 0), patch.id);
    EXPECT_EQ(cmsIT8GetDataRowCol(it8.get(), row, 1), patch.location);
    for (int channel = 0; channel < 4; ++channel) {
      // The device value is parsed from the file's text and compared exactly, so the written
      // digits must give back the same double. Patch 2's black, for example, is entry 4 * 2 + 3 =
      // 11.
      EXPECT_EQ(std::stod(cmsIT8GetDataRowCol(it8.get(), row, 2 + channel)),
                job.chart->deviceValues[4 * value.patch + channel]);
    }
    // Measured values are written with two decimals, so the expected value is rounded likewise
    // before it is compared.
    EXPECT_DOUBLE_EQ(cmsIT8GetDataRowColDbl(it8.get(), row, 6),
                     std::round(value.lab.lightness * 100) / 100);
    EXPECT_DOUBLE_EQ(cmsIT8GetDataRowColDbl(it8.get(), row, 7),
                     std::round(value.lab.a * 100) / 100);
    EXPECT_DOUBLE_EQ(cmsIT8GetDataRowColDbl(it8.get(), row, 8),
                     std::round(value.lab.b * 100) / 100);
  }
}

TEST(CgatsRecordTest, FilesHoldTheChartsNamesAndDeviceValuesBesideTheMeasuredValues) {
  const auto jobs = recordedCmykJob();
  ASSERT_EQ(jobs.size(), 1u);
  ASSERT_EQ(jobs[0].sensors[0].size(), 5u);
  const auto folder = scratchFolder();
  zelk::host::colour::OutputFiles files;
  // writeRecords returns a list of problems; an empty one means that each file was written.
  EXPECT_TRUE(
      zelk::host::colour::writeRecords(folder, jobs, "2026-12-24T00:00:00Z", files).empty());
  for (int sensor = 1; sensor <= 4; ++sensor) {
    SCOPED_TRACE("sensor " + std::to_string(sensor));
    const auto file = folder / "client-1" / ("job-1-sensor-" + std::to_string(sensor) + ".ti3");
    // The path is built by hand and compared with recordPath, which pins the layout of folders and
    // names.
    EXPECT_EQ(zelk::host::colour::recordPath(folder, jobs[0], sensor), file);
    expectRecordOfClientOneJobOne(file, sensor, jobs[0]);
  }
}

TEST(CgatsRecordTest, AJobWithNoValidMeasurementIsStillAReadableFile) {
  Recorder recorder;
  // One message that is both first and last but not valid: the job exists, yet its sensors hold no
  // values.
  recorder.received("client-1", moduleResult({}, true, true, false), {});
  const auto folder = scratchFolder();
  zelk::host::colour::OutputFiles files;
  EXPECT_TRUE(zelk::host::colour::writeRecords(folder, recorder.takeJobs(), "now", files).empty());
  const auto file = folder / "client-1" / "job-1-sensor-2.ti3";
  const zelk::host::colour::It8Handle it8(cmsIT8LoadFromFile(nullptr, file.c_str()));
  ASSERT_TRUE(it8);
  EXPECT_EQ(cmsIT8GetPropertyDbl(it8.get(), "SKIPPED_MEASUREMENTS"), 1.0);
  // A table without rows must still load, and without a chart there are no device columns, so the
  // representation is plain LAB.
  EXPECT_EQ(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"), 0.0);
  EXPECT_STREQ(cmsIT8GetProperty(it8.get(), "COLOR_REP"), "LAB");
}

// The name that a client folder stands for: its %XX undone.
std::string decodedFolderName(const std::string& folder) {
  std::string name;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    // An escape is a percent sign and two hex digits: %2F gives 0x2F, a slash. The loop's own step
    // passes the sign and i += 2 the digits. The names in the table below hold complete escapes
    // only.
    if (folder[i] == '%') {
      name += static_cast<char>(std::stoi(folder.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      name += folder[i];
    }
  }
  return name;
}

TEST(CgatsRecordTest, ClientFoldersAreUniqueReversibleAndStayInsideTheFolder) {
  RecordedJob job;
  job.number = 2;
  // The percent sign is itself escaped, or "a/b" and "a%2Fb" would share a folder. Dots are
  // escaped only when the name has nothing else, since "." and ".." mean folders, while ".hidden"
  // stays as it is. The name with a zero byte needs its length given, or it would end there.
  const struct {
    std::string client;
    std::string folder;
  } cases[] = {{"../up", "..%2Fup"},
               {"..", "%2E%2E"},
               {".", "%2E"},
               {"...", "%2E%2E%2E"},
               {"___", "___"},
               {"a/b", "a%2Fb"},
               {"a_b", "a_b"},
               {"a%2Fb", "a%252Fb"},
               {"/abs", "%2Fabs"},
               {".hidden", ".hidden"},
               {std::string("n\0\n\xff", 4), "n%00%0A%FF"},
               {"press-1.x_y", "press-1.x_y"}};
  for (const auto& testCase : cases) {
    job.client = testCase.client;
    EXPECT_EQ(zelk::host::colour::recordPath("/r", job, 3),
              std::filesystem::path("/r") / testCase.folder / "job-2-sensor-3.ti3");
    // Decoding gives back the client's name, which also means that two different names in the
    // table cannot share a folder.
    EXPECT_EQ(decodedFolderName(testCase.folder), testCase.client);
  }
  // Names too long for a folder are cut and told apart by a hash.
  const std::string longName(300, '/');
  // Also 300 characters long, and different only at the very end, in the part that is cut off.
  // Only the hash can then tell the two folders apart.
  const std::string otherLongName = longName.substr(1) + "x";
  const std::string folder = zelk::host::colour::clientFolderName(longName);
  EXPECT_LE(folder.size(), zelk::host::colour::kLongestFolderName);
  // The cut falls between whole escapes, never inside a %2F, and 16 hex digits follow the tilde.
  EXPECT_THAT(folder, testing::MatchesRegex("(%2F)+~[0-9a-f]{16}"));
  EXPECT_NE(folder, zelk::host::colour::clientFolderName(otherLongName));
  // The same name must give the same folder each time, or a client's records would scatter.
  EXPECT_EQ(folder, zelk::host::colour::clientFolderName(longName));
}

TEST(CgatsRecordTest, AnOutsideToolAgreesWithTheVerification) {
  if (!colverifyInstalled()) {
    GTEST_SKIP() << "colverify is not installed";
  }
  const auto folder = scratchFolder();
  const auto chart = asymmetricChart();
  // The tool gets the chart as a file of its own, so it works from the reference values and the
  // written record alone, not from this program's results.
  const auto chartFile = writeFile(folder / "chart.cie", labChartText(chart->patches));
  Recorder recorder;
  const auto play = playOf(chart);
  // Sensors far off in different ways, so that the differences are large
  // and the peak is not the same patch for every sensor.
  auto result = moduleResultOf(play.messages[0]);
  // Changes made to these lists reach the result only through the setters below. Sensor 1 is left
  // as the play gives it.
  auto lists = std::array{result.getSensorData(1), result.getSensorData(2), result.getSensorData(3),
                          result.getSensorData(4)};
  // The module lists values last first, so patch p lies p places before the list's end: in a list
  // of five, patch 0 is at index 4 and patch 4 at index 0. `sensor` counts from 0 here.
  const auto set = [&lists](int sensor, std::size_t patch, LabValue value) {
    auto& lab = lists[sensor][lists[sensor].size() - 1 - patch];  // last first
    lab.setL(value.lightness);
    lab.setA(value.a);
    lab.setB(value.b);
  };
  set(1, 2, {90.25, 3.5, -2.75});
  set(2, 0, {60.5, 20.25, 10});
  set(3, 4, {35.75, -2.5, -45.5});
  result.setSensor2Data(lists[1]);
  result.setSensor3Data(lists[2]);
  result.setSensor4Data(lists[3]);
  recorder.received("client-1", result, {&play, 0});
  const auto jobs = recorder.takeJobs();
  zelk::host::colour::OutputFiles files;
  ASSERT_TRUE(zelk::host::colour::writeRecords(folder, jobs, "now", files).empty());
  const auto verifications = zelk::host::colour::verifyJobs(jobs, {});
  ASSERT_EQ(verifications.size(), 1u);
  for (int sensor = 1; sensor <= 4; ++sensor) {
    SCOPED_TRACE("sensor " + std::to_string(sensor));
    const auto figures =
        colverify(chartFile, zelk::host::colour::recordPath(folder, jobs[0], sensor));
    // An EXPECT with the check below it, not an ASSERT, so that a sensor the tool gives no figures
    // for does not end the comparison of the others.
    EXPECT_TRUE(figures);
    if (figures) {
      const auto& ours = verifications[0].sensors[sensor - 1];
      // The tool's pair holds the maximum first and the mean second.
      EXPECT_NEAR(figures->first, ours.max, 0.001);
      EXPECT_NEAR(figures->second, ours.mean, 0.001);
    }
  }
}

// Each SAMPLE_ID reads back as it was received, in a record of one table
// (long ones make more text than a record is first laid out into); one that
// the format cannot hold is refused, not cut or forged.
TEST(CgatsRecordTest, EverySampleIdThatTheFormatHoldsReadsBackTheSame) {
  // Each of these could be misread on the way back: 007, 1.50 and -1e5 as numbers, #comment as a
  // comment, END_DATA as a keyword, and quotes as the end of a string.
  std::vector<std::string> held{"A1",   "tab\tin", "007",      "1.50", "#comment",
                                "a\"b", "it's q",  "a b",      "'",    "\"",
                                "\xff", "esc\x1b", "END_DATA", "-1e5", std::string(600, 'x')};
  // Twelve more IDs of 600 characters, which with the one of x make 7800 characters of IDs.
  for (char letter = 'a'; letter < 'm'; ++letter) {
    held.push_back(std::string(600, letter));
  }
  auto chart = std::make_shared<Chart>(Chart{"ids.cie"});
  RecordedJob job{"client-1", 1, nullptr, {}, 0};
  for (const std::string& id : held) {
    // The value goes in before its patch, so the chart's current size is the index that the patch
    // is about to get.
    job.sensors[0].push_back({{50, 1, 2}, static_cast<std::uint32_t>(chart->patches.size())});
    chart->patches.push_back({id, {50, 1, 2}});
  }
  // Set only once the chart is complete, because the job sees it as const.
  job.chart = chart;
  const auto text = zelk::host::colour::recordText(job, 1, "now");
  ASSERT_TRUE(text.ok()) << text.status().message();
  const zelk::host::colour::It8Handle it8(cmsIT8LoadFromMem(
      nullptr, text.value().data(), static_cast<cmsUInt32Number>(text.value().size())));
  ASSERT_TRUE(it8) << text.value();
  // An ID taken for a keyword could end the data early or begin a second table.
  EXPECT_EQ(cmsIT8TableCount(it8.get()), 1u);
  ASSERT_EQ(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"), static_cast<double>(held.size()));
  for (std::size_t row = 0; row < held.size(); ++row) {
    EXPECT_EQ(cmsIT8GetDataRowCol(it8.get(), static_cast<int>(row), 0), held[row]);
    // Without locations or device values L* follows the ID directly, in column 1. It shows that no
    // ID spilled into the next column.
    EXPECT_EQ(cmsIT8GetDataRowColDbl(it8.get(), static_cast<int>(row), 1), 50.0);
  }
  // A quote together with a space is refused although each alone is held above. Line breaks, a
  // zero byte and an empty ID cannot be written so that they read back the same.
  for (const std::string& id : std::vector<std::string>{"a\" b", "line\nend", "cr\r",
                                                        std::string("n\0l", 3), std::string()}) {
    RecordedJob refused{
        "client-1", 1, std::make_shared<const Chart>(Chart{"c", {{id, {50, 1, 2}}}}), {}, 0};
    refused.sensors[0].push_back({{50, 1, 2}, 0});
    const auto result = zelk::host::colour::recordText(refused, 1, "now");
    // PrintToString makes the line breaks and the zero byte visible in the message.
    EXPECT_FALSE(result.ok()) << testing::PrintToString(id);
  }
}

TEST(CgatsRecordTest, AClientFolderThatIsALinkIsNotWrittenThrough) {
  const auto folder = scratchFolder();
  std::filesystem::create_directories(folder / "elsewhere");
  std::filesystem::create_directories(folder / "rec");
  // The link sits exactly where the records of client-1 would go, and points to an existing
  // folder, so writing through it would succeed unnoticed.
  std::filesystem::create_directory_symlink(folder / "elsewhere", folder / "rec" / "client-1");
  Recorder recorder;
  recorder.received("client-1", moduleResult({}, true, true, false), {});
  recorder.received("client-2", moduleResult({}, true, true, false), {});
  zelk::host::colour::OutputFiles files;
  const auto problems =
      zelk::host::colour::writeRecords(folder / "rec", recorder.takeJobs(), "now", files);
  // One problem for the whole client, not one per sensor file, and client-2's records are still
  // written down to the last sensor.
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_THAT(problems[0], testing::HasSubstr("client-1: it is a symbolic link"));
  EXPECT_TRUE(std::filesystem::is_empty(folder / "elsewhere"));
  EXPECT_TRUE(std::filesystem::exists(folder / "rec" / "client-2" / "job-1-sensor-4.ti3"));
}

// A record file that is a link is replaced, never written through.
TEST(CgatsRecordTest, ARecordFileThatIsALinkIsReplacedNotWrittenThrough) {
  const auto folder = scratchFolder();
  const auto target = writeFile(folder / "target.txt", "untouched");
  std::filesystem::create_directories(folder / "rec" / "client-1");
  // The link has the name of sensor 1's record. Opening that name for writing would follow it and
  // overwrite the target.
  std::filesystem::create_symlink(target, folder / "rec" / "client-1" / "job-1-sensor-1.ti3");
  Recorder recorder;
  recorder.received("client-1", moduleResult({}, true, true, false), {});
  zelk::host::colour::OutputFiles files;
  // Unlike a linked client folder, a linked record file is no problem to report: the link gives
  // way to a regular file.
  EXPECT_TRUE(
      zelk::host::colour::writeRecords(folder / "rec", recorder.takeJobs(), "now", files).empty());
  EXPECT_FALSE(std::filesystem::is_symlink(folder / "rec" / "client-1" / "job-1-sensor-1.ti3"));
  std::ifstream untouched(target);
  std::string content;
  std::getline(untouched, content);
  EXPECT_EQ(content, "untouched");
}

// What counts as a record of an earlier run: a file named as writeRecords
// names records, or one it was writing, in a client folder; anything else
// is another file, which --overwrite does not replace.
TEST(RecordFolderTest, RecordsAreTheFilesThatWriteRecordsNames) {
  const auto folder = scratchFolder();
  // Jobs count from 1, sensors run from 1 to 4, and nothing may follow the extension but a
  // temporary ending with two numbers, as in 4711-0. A record's name directly in the record folder
  // does not count, since it lies in no client folder.
  const struct {
    const char* file;
    bool record;
  } cases[] = {
      {"client-1/job-1-sensor-1.ti3", true},
      {"a%2Fb/job-12-sensor-4.ti3", true},
      {"c/job-3-sensor-2.ti3.4711-0.tmp", true},
      {"c/job-0-sensor-1.ti3", false},
      {"c/job-1-sensor-5.ti3", false},
      {"c/job-1-sensor-1.ti3x", false},
      {"c/job-1-sensor-1.ti3.4711.tmp", false},
      {"c/job--sensor-1.ti3", false},
      {"job-1-sensor-1.ti3", false},
      {"c/notes.txt", false},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.file);
    // Starting from an empty folder keeps the file of one case from deciding the next.
    const auto records = folder / "rec";
    std::filesystem::remove_all(records);
    std::filesystem::create_directories((records / testCase.file).parent_path());
    writeFile(records / testCase.file, "x");
    // The second argument says whether to overwrite. The call without it comes first, so that it
    // sees the file as it was just written.
    const auto kept = zelk::host::colour::RecordFolder::prepare(records, false, std::nullopt);
    // A record blocks the folder, while a file of another name does not, since the run would not
    // replace it.
    EXPECT_EQ(kept.ok(), !testCase.record) << "refused without --overwrite";
    const auto replaced = zelk::host::colour::RecordFolder::prepare(records, true, std::nullopt);
    EXPECT_TRUE(replaced.ok()) << "a folder of one file: a record, or none at all";
    // Looks at the message only when there was a refusal; if a record was wrongly accepted, the
    // check above has already reported it.
    if (testCase.record && !kept.ok()) {
      EXPECT_THAT(kept.status().message(),
                  testing::HasSubstr("holds the records of an earlier run"));
    }
  }
}

}  // namespace
