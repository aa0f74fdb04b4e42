// zelk-host's sensor models run as a program: seeded noise that repeats,
// drift that grows job by job through the module, measurement files played
// as what the sensors report, and bad values refused before anything runs.
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <nlohmann/json.hpp>

#include "host/colour/lcms_context.h"
#include "tests/host/colour/colour_host_process.h"
#include "tests/host/colour/colour_test_support.h"

namespace {

using testing::HasSubstr;
using zelk::host::LabValue;
using zelk::host::Patch;
using namespace zelk::host::colour::testing;

// Values in steps of 0.02, so that half of each is a value in the engine's
// steps of 0.01 too.
const std::vector<Patch> kChart{{"G7", {71.26, 12.5, -3.76}}, {"A1", {22.5, -40.24, 18}},
                                {"Z2", {95.5, 0.24, 1.5}},    {"M4", {48.76, 60.5, 44.26}},
                                {"B9", {33, -8.5, -55.26}},   {"K0", {60, 70, -20.5}},
                                {"C3", {15.26, 2, 3}}};

// The values of a record (or any CGATS file with LAB_L LAB_A LAB_B), in its
// order, and its SAMPLE_IDs.
struct Values {
  // `ids` and `lab` run in parallel: the same index is the same data row.
  std::vector<std::string> ids;
  std::vector<LabValue> lab;
};

// Finds columns by field name, so their order in the file does not matter. A file that cannot be
// read fails the test but still returns, with empty values, because the ASSERT macros cannot be
// used in a function that returns a value.
Values valuesOf(const std::filesystem::path& file) {
  const zelk::host::colour::It8Handle it8(cmsIT8LoadFromFile(nullptr, file.c_str()));
  Values values;
  if (!it8) {
    ADD_FAILURE() << "cannot read " << file;
    return values;
  }
  const auto column = [&](const char* field) { return cmsIT8FindDataFormat(it8.get(), field); };
  const int rows = static_cast<int>(cmsIT8GetPropertyDbl(it8.get(), "NUMBER_OF_SETS"));
  for (int row = 0; row < rows; ++row) {
    // A null id is stored as an empty string, which keeps `ids` as long as `lab`.
    const char* id = cmsIT8GetDataRowCol(it8.get(), row, column("SAMPLE_ID"));
    values.ids.push_back(id != nullptr ? id : "");
    values.lab.push_back({cmsIT8GetDataRowColDbl(it8.get(), row, column("LAB_L")),
                          cmsIT8GetDataRowColDbl(it8.get(), row, column("LAB_A")),
                          cmsIT8GetDataRowColDbl(it8.get(), row, column("LAB_B"))});
  }
  return values;
}

// Expects `actual` and `expected` to be the same values in the engine's
// steps of 0.01.
void expectSameSteps(const std::vector<LabValue>& actual, const std::vector<LabValue>& expected) {
  // A fatal failure leaves only this function, not the test that called it. It is needed here
  // because the loop indexes both vectors by the size of the first.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t index = 0; index < actual.size(); ++index) {
    // Rounds both sides to whole hundredths before comparing, so 71.26 and 71.2600001 both become
    // 7126. This is not a tolerance of 0.01: 0.014 and 0.016 are closer than that but become 1 and
    // 2. Expected values should therefore sit on a step, not halfway between two.
    EXPECT_EQ(std::lround(actual[index].lightness * 100),
              std::lround(expected[index].lightness * 100))
        << "patch " << index;
    EXPECT_EQ(std::lround(actual[index].a * 100), std::lround(expected[index].a * 100))
        << "patch " << index;
    EXPECT_EQ(std::lround(actual[index].b * 100), std::lround(expected[index].b * 100))
        << "patch " << index;
  }
}

// Jobs and sensors count from 1 in the file names: job 2 of sensor 3 is
// client-1/job-2-sensor-3.ti3 under the record folder.
std::filesystem::path record(const std::filesystem::path& folder, int job, int sensor) {
  return folder / "client-1" /
         ("job-" + std::to_string(job) + "-sensor-" + std::to_string(sensor) + ".ti3");
}

// A record's text without its CREATED keyword, the time it was written.
std::string withoutCreated(const std::filesystem::path& file) {
  std::string text = slurp(file);
  const auto created = text.find("\nCREATED");
  EXPECT_NE(created, std::string::npos) << file;
  // Erases from the line break before the keyword up to, but not including, the next one, so
  // "A\nCREATED x\nB" becomes "A\nB". The search for the end starts one past `created`; from
  // `created` itself it would find the same line break and erase nothing.
  return created == std::string::npos ? text
                                      : text.erase(created, text.find('\n', created + 1) - created);
}

// Plays one chart five times with the same models and compares whole record texts. Runs a and b
// share a seed, c has another, and d and e give none. Because full texts are compared, anything in
// a record besides CREATED that varied from run to run would fail the test.
TEST(SensorModelCommandTest, TheSameSeedGivesTheSameRecordsAndAnotherSeedOthers) {
  const auto folder = scratchFolder();
  // Lightness runs from 20 to 79, well away from 0 and 100 for the noise levels below, so no draw
  // should push a value out of range and end a run early.
  std::vector<Patch> patches;
  for (int index = 0; index < 60; ++index) {
    patches.push_back({"P" + std::to_string(index), {20.0 + index, -30.0 + index, 40.0 - index}});
  }
  writeFile(folder / "c.cie", labChartText(patches));
  const std::string models =
      "--chart c.cie --sensor-noise 1:0.5 --sensor-noise 2:1 --sensor-noise 4:2 "
      "--sensor-gain 2:0.9 --sensor-drift 4:0.5,0,0 --sensor-offset 1:0,1,0";
  // Each run records to its own folder, so the five sets stay side by side for the comparison.
  for (const char* run : {"--seed 7 --record a", "--seed 7 --record b", "--seed 8 --record c",
                          "--record d", "--record e"}) {
    const Outcome outcome = host(folder, models + " " + run);
    ASSERT_EQ(outcome.status, 0) << run << "\n" << outcome.err;
  }
  for (int sensor = 1; sensor <= 4; ++sensor) {
    SCOPED_TRACE("sensor " + std::to_string(sensor));
    const std::string seven = withoutCreated(record(folder / "a", 1, sensor));
    EXPECT_EQ(withoutCreated(record(folder / "b", 1, sensor)), seven);
    EXPECT_EQ(withoutCreated(record(folder / "d", 1, sensor)),
              withoutCreated(record(folder / "e", 1, sensor)))
        << "the default seed is a seed too";
    // Sensor 3 has no noise option, so its record must be the same under any seed, while the other
    // three must change. The check against d also needs the default seed to differ from 7.
    const bool noisy = sensor != 3;
    EXPECT_EQ(withoutCreated(record(folder / "c", 1, sensor)) != seven, noisy);
    EXPECT_EQ(withoutCreated(record(folder / "d", 1, sensor)) != seven, noisy);
  }
}

// Three chart steps of one chart, each with sensor 1 off by 1 in L*: job n
// reports the chart plus the offset plus n times the drift, through the
// module and the records.
TEST(SensorModelCommandTest, DriftGrowsByOneStepWithEachChartJobOfAScenario) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kChart));
  // One scenario line plays the chart once, as a job of its own. The one entry in "sensors"
  // belongs to sensor 1, whose L* offset of 1 is added to the drift given on the command line.
  const std::string step =
      "{\"chart\": {\"file\": \"c.cie\", \"patches_per_message\": 16, "
      "\"sensors\": [{\"L\": 1}]}}\n";
  writeFile(folder / "three.jsonl", step + step + step);
  const Outcome outcome =
      host(folder,
           "--sensor-drift 1:0.5,-0.25,0.75 --sensor-drift 3:0,1.5,0 "
           "--sensor-gain 2:0.5 --record rec --verify --format jsonl three.jsonl");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (int job = 1; job <= 3; ++job) {
    SCOPED_TRACE("job " + std::to_string(job));
    // Drift counts from the first job, which already carries one full step. For G7 (71.26, 12.5,
    // -3.76) in job 2, sensor 1 is expected at 71.26 + 1 + 1 = 73.26, 12.5 - 0.5 = 12 and -3.76 +
    // 1.5 = -2.26.
    const double n = job;
    std::array<std::vector<LabValue>, 4> expected;
    for (const Patch& patch : kChart) {
      const LabValue& v = patch.lab;
      expected[0].push_back({v.lightness + 1 + 0.5 * n, v.a - 0.25 * n, v.b + 0.75 * n});
      // The gain scales a* and b* and leaves L* alone: G7 becomes (71.26, 6.25, -1.88). It does
      // not depend on the job number.
      expected[1].push_back({v.lightness, 0.5 * v.a, 0.5 * v.b});
      expected[2].push_back({v.lightness, v.a + 1.5 * n, v.b});
      expected[3].push_back(v);
    }
    for (int sensor = 1; sensor <= 4; ++sensor) {
      SCOPED_TRACE("sensor " + std::to_string(sensor));
      const Values values = valuesOf(record(folder / "rec", job, sensor));
      // G7 is first in the chart but not in alphabetical order, so this catches a record sorted by
      // SAMPLE_ID.
      EXPECT_EQ(values.ids.front(), "G7");
      expectSameSteps(values.lab, expected[sensor - 1]);
    }
  }
  // Holds each sensor's mean for each job in the order the events arrive. The comparisons below
  // read that order as job 1, 2, 3.
  std::array<std::vector<double>, 4> means;
  for (const auto& verification : events(outcome.out, "verification")) {
    means[verification["sensor"].get<int>() - 1].push_back(verification["mean"].get<double>());
  }
  for (const std::vector<double>& sensor : means) {
    ASSERT_EQ(sensor.size(), 3u);
  }
  // Indices 0 and 2 are sensors 1 and 3, the two with a drift.
  for (const int drifting : {0, 2}) {
    EXPECT_LT(means[drifting][0], means[drifting][1]) << "sensor " << drifting + 1;
    EXPECT_LT(means[drifting][1], means[drifting][2]) << "sensor " << drifting + 1;
  }
  EXPECT_EQ(means[1][0], means[1][2]) << "the gain does not drift";
  // Sensor 4 has no model, and the chart's values already lie on the engine's steps, so passing
  // through the module should leave no difference beyond floating-point noise.
  EXPECT_THAT(means[3], testing::Each(testing::Lt(1e-9)));
}

// Records a sensor with offset and noise, then feeds that record back as the measurement for a
// second run. Sensor 1 must then reproduce the file, sensor 3 must add its own offset to it, and
// the figures against the chart must match those of the first run.
TEST(SensorModelCommandTest, ARecordPlaysBackAsWhatTheSensorsMeasureWithTheirModelsOnTop) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kChart));
  const Outcome first = host(folder,
                             "--chart c.cie --sensor-offset 2:0.5,-1,2 --sensor-noise 2:0.3 "
                             "--record first --verify --format jsonl");
  ASSERT_EQ(first.status, 0) << first.err;
  const auto measured = record(folder / "first", 1, 2);
  const Outcome again = host(folder, "--chart c.cie --measured " + measured.string() +
                                         " --sensor-offset 3:0,1,0 --record again --verify "
                                         "--format jsonl");
  ASSERT_EQ(again.status, 0) << again.err;
  // Compares from the data onwards, since the header holds the time of writing. The line breaks
  // around the keyword keep BEGIN_DATA_FORMAT from matching.
  const auto dataOf = [](const std::filesystem::path& file) {
    const std::string text = slurp(file);
    return text.substr(text.find("\nBEGIN_DATA\n"));
  };
  // Compared as text, not by steps: values that were already rounded once must come out of a
  // second pass unchanged.
  EXPECT_EQ(dataOf(record(folder / "again", 1, 1)), dataOf(measured));
  auto shifted = valuesOf(measured).lab;
  for (LabValue& value : shifted) {
    value.a += 1;
  }
  expectSameSteps(valuesOf(record(folder / "again", 1, 3)).lab, shifted);
  // Relies on the events coming in sensor order: [1] is sensor 2 of the first run, [0] is sensor 1
  // of the replay.
  const auto before = events(first.out, "verification")[1];
  auto replayed = events(again.out, "verification")[0];
  // The sensor number is the one field meant to differ. Once it is set equal, the comparison
  // covers everything else in the event.
  replayed["sensor"] = 2;
  EXPECT_EQ(replayed, before) << "the same figures against the chart";
}

TEST(SensorModelCommandTest, AMeasurementWithoutSampleIdsIsMatchedByLocation) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.ti2",
            "CTI2\nNUMBER_OF_FIELDS 5\nBEGIN_DATA_FORMAT\nSAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B\n"
            "END_DATA_FORMAT\nNUMBER_OF_SETS 3\nBEGIN_DATA\n1 A1 90 0 0\n2 A2 50 20 -20\n"
            "3 B1 10 -5 5\nEND_DATA\n");
  // The rows stand in another order than the chart's, B1 first, and have no SAMPLE_ID, so matching
  // by row number would give wrong values.
  writeFile(folder / "m.ti3",
            "CTI3\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_LOC LAB_L LAB_A LAB_B\n"
            "END_DATA_FORMAT\nNUMBER_OF_SETS 3\nBEGIN_DATA\nB1 11.5 -4.25 6\nA1 91 0.5 -0.5\n"
            "A2 52.25 19 -18\nEND_DATA\n");
  const Outcome outcome = host(folder, "--chart c.ti2 --measured m.ti3 --record rec");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Values values = valuesOf(record(folder / "rec", 1, 4));
  // The ids and the order come from the chart: the first row of the measurement, B1 with L* 11.5,
  // ends up last as patch 3.
  EXPECT_THAT(values.ids, testing::ElementsAre("1", "2", "3"));
  expectSameSteps(values.lab, {{91, 0.5, -0.5}, {52.25, 19, -18}, {11.5, -4.25, 6}});
}

// What an instrument's software writes, made here by Argyll's fakeread from
// device values (a display's, looked up in two profiles): the record holds
// the file's values, matched by SAMPLE_ID.
TEST(SensorModelCommandTest, AnInstrumentToolsMeasurementFilePlays) {
  const std::string profiles = "/usr/share/color/argyll/ref/";
  if (!installed("fakeread") || !std::filesystem::exists(profiles + "ClayRGB1998.icm")) {
    GTEST_SKIP() << "Argyll's fakeread or its profiles are not installed";
  }
  const auto folder = scratchFolder();
  // One text serves both files, so their SAMPLE_IDs agree and only the profile used for the lookup
  // makes the values differ.
  const std::string devices =
      "CTI1\n\nDESCRIPTOR \"test\"\nCOLOR_REP \"RGB\"\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\n"
      "SAMPLE_ID RGB_R RGB_G RGB_B\nEND_DATA_FORMAT\nNUMBER_OF_SETS 5\nBEGIN_DATA\n"
      "1 100 100 100\n2 50 20 10\n3 10 60 30\n4 5 5 5\n5 30 30 90\nEND_DATA\n";
  writeFile(folder / "reference.ti1", devices);
  writeFile(folder / "measured.ti1", devices);
  // fakeread takes a base name, reads its .ti1 and writes its .ti3, and so runs inside the scratch
  // folder. The -l option makes it write Lab in place of XYZ, which --measured would refuse for
  // want of LAB fields.
  ASSERT_EQ(std::system(("cd '" + folder.string() + "' && fakeread -l " + profiles +
                         "sRGB.icm reference >/dev/null && fakeread -l " + profiles +
                         "ClayRGB1998.icm measured >/dev/null")
                            .c_str()),
            0);
  const Outcome outcome =
      host(folder, "--chart reference.ti3 --measured measured.ti3 --record rec");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const Values measured = valuesOf(folder / "measured.ti3");
  const Values recorded = valuesOf(record(folder / "rec", 1, 1));
  EXPECT_EQ(recorded.ids, measured.ids);
  expectSameSteps(recorded.lab, measured.lab);
  // Guards against a record that merely repeats the chart: the green patch, 10 60 30, must have a
  // different a* under the two profiles.
  EXPECT_NE(std::lround(recorded.lab[2].a),
            std::lround(valuesOf(folder / "reference.ti3").lab[2].a));
}

TEST(SensorModelCommandTest, MeasurementsThatDoNotMatchTheChartExitTwoBeforeAnythingRuns) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kChart));
  // Drops the last patch, C3, which the first error message must name.
  std::vector<Patch> missing(kChart.begin(), kChart.end() - 1);
  writeFile(folder / "missing.ti3", labChartText(missing));
  std::vector<Patch> extra = kChart;
  extra.push_back({"Q1", {50, 0, 0}});
  writeFile(folder / "extra.ti3", labChartText(extra));
  writeFile(folder / "xyz.ti3",
            "CTI3\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID XYZ_X XYZ_Y XYZ_Z\n"
            "END_DATA_FORMAT\nNUMBER_OF_SETS 1\nBEGIN_DATA\nG7 40 42 30\nEND_DATA\n");
  // Noise on L* 0 goes negative about half the time, so with 20 patches a refusal is nearly
  // certain: all draws would miss with odds near one in a million. No seed is given, and the
  // default one repeats, so the outcome does not vary between runs.
  std::vector<Patch> black(20, Patch{"", {0, 0, 0}});
  for (std::size_t index = 0; index < black.size(); ++index) {
    black[index].id = "K" + std::to_string(index);
  }
  writeFile(folder / "black.cie", labChartText(black));
  const struct {
    const char* arguments;
    const char* expected;
  } cases[] = {
      {"--chart c.cie --measured missing.ti3",
       "--chart: patch C3 of c.cie (SAMPLE_ID C3) has no measurement in missing.ti3"},
      {"--chart c.cie --measured extra.ti3",
       "--chart: extra.ti3 data line 8: SAMPLE_ID Q1 is no patch of c.cie"},
      {"--chart c.cie --measured xyz.ti3", "--measured: xyz.ti3 has no LAB_L LAB_A LAB_B fields"},
      {"--chart c.cie --measured nowhere.ti3", "--measured: cannot read nowhere.ti3"},
      {"--measured c.cie", "--measured requires --chart"},
      {"--chart black.cie --sensor-noise 2:1", "sensor 2: L* -"},
  };
  for (const auto& testCase : cases) {
    // Asks for a record so that the missing folder below proves the refusal came before any
    // output. The cases share one scratch folder, so a case that did write "rec" would make the
    // later ones fail as well.
    const Outcome outcome = host(folder, std::string(testCase.arguments) + " --record rec");
    EXPECT_EQ(outcome.status, 2) << testCase.arguments;
    EXPECT_THAT(outcome.err, HasSubstr(testCase.expected)) << testCase.arguments;
    EXPECT_THAT(outcome.out, testing::IsEmpty()) << testCase.arguments;
    EXPECT_FALSE(std::filesystem::exists(folder / "rec")) << testCase.arguments;
  }
}

TEST(SensorModelCommandTest, BadValuesExitTwoNamingTheOption) {
  const auto folder = scratchFolder();
  writeFile(folder / "c.cie", labChartText(kChart));
  // These are the beginnings of the messages, matched as substrings, so wording after the quoted
  // part may change freely.
  const std::string sigma = ": must be S:SIGMA with S from 1 to 4 and SIGMA a finite number of 0";
  const std::string factor = ": must be S:FACTOR with S from 1 to 4 and FACTOR a finite number";
  const std::string drift = ": must be S:dL,da,db with S from 1 to 4 and dL, da and db finite";
  // The upper end is 2^64 - 1, the largest unsigned 64-bit value. The case with ...616 is one
  // above it and must be refused, not wrapped to 0.
  const std::string seed = ": must be a whole number from 0 to 18446744073709551615";
  // Most messages must repeat the option and value as typed. The cases cover a sensor number out
  // of range or not whole, numbers that are negative or not finite, too few or too many parts, and
  // an empty part. Giving a sensor twice is refused even when both values are the same, as with
  // the two drifts of 0,0,0.
  const struct {
    const char* arguments;
    std::string expected;
  } cases[] = {
      {"--sensor-noise 5:1", "--sensor-noise 5:1" + sigma},
      {"--sensor-noise 0:1", "--sensor-noise 0:1" + sigma},
      {"--sensor-noise 1.5:1", "--sensor-noise 1.5:1" + sigma},
      {"--sensor-noise 2:-0.5", "--sensor-noise 2:-0.5" + sigma},
      {"--sensor-noise 2:nan", "--sensor-noise 2:nan" + sigma},
      {"--sensor-noise 2", "--sensor-noise 2" + sigma},
      {"--sensor-noise 2:1,1", "--sensor-noise 2:1,1" + sigma},
      {"--sensor-gain 1:inf", "--sensor-gain 1:inf" + factor},
      {"--sensor-gain 1:-2", "--sensor-gain 1:-2" + factor},
      {"--sensor-drift 4:1,2", "--sensor-drift 4:1,2" + drift},
      {"--sensor-drift 4:1,2,nan", "--sensor-drift 4:1,2,nan" + drift},
      {"--sensor-drift 4:1,2,3,4", "--sensor-drift 4:1,2,3,4" + drift},
      {"--sensor-drift 4:1,,3", "--sensor-drift 4:1,,3" + drift},
      {"--sensor-noise 3:1 --sensor-noise 3:2", "--sensor-noise 3:2: sensor 3 is given twice"},
      {"--sensor-gain 1:1 --sensor-gain 2:1 --sensor-gain 1:2",
       "--sensor-gain 1:2: sensor 1 is given twice"},
      {"--sensor-drift 2:0,0,0 --sensor-drift 2:0,0,0",
       "--sensor-drift 2:0,0,0: sensor 2 is given twice"},
      {"--seed -1", "--seed -1" + seed},
      {"--seed 18446744073709551616", "--seed 18446744073709551616" + seed},
      {"--seed 1.5", "--seed 1.5" + seed},
      {"--seed 1 --seed 2", "--seed"},
  };
  for (const auto& testCase : cases) {
    // Runs each case with and without a chart: a bad value must be reported in the same way
    // whether or not there is anything to play.
    for (const char* form : {" --chart c.cie", ""}) {
      const std::string arguments = testCase.arguments + std::string(form);
      const Outcome outcome = host(folder, arguments);
      EXPECT_EQ(outcome.status, 2) << arguments;
      EXPECT_THAT(outcome.err, HasSubstr(testCase.expected)) << arguments;
      EXPECT_THAT(outcome.out, testing::IsEmpty()) << arguments;
    }
  }
}

}  // namespace
