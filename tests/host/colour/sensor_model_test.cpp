// The sensor models: seeded Gaussian noise, the gain, offset and drift that
// each job's readings are made with, and measurement files matched to the
// chart's patches.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/colour/chart_error.h"
#include "host/colour/chart_file.h"
#include "host/colour/gaussian_noise.h"
#include "host/colour/measured_file.h"
#include "host/colour/sensor_model.h"

namespace {

using testing::HasSubstr;
using zelk::host::Chart;
using zelk::host::ChartStep;
using zelk::host::LabValue;
using zelk::host::colour::ChartError;
using zelk::host::colour::GaussianNoise;
using zelk::host::colour::SensorModels;
using zelk::host::colour::SensorReadings;
using zelk::host::colour::SensorSimulation;

// The generator is taken by value, so each call draws from a copy and leaves the caller's
// generator where it was. That is also why the tests can pass an element of a const vector.
std::vector<double> draws(GaussianNoise noise, int count) {
  std::vector<double> numbers(count);
  for (double& number : numbers) {
    number = noise.next();
  }
  return numbers;
}

TEST(GaussianNoiseTest, TheSameSeedAndStreamGiveTheSameNumbersAndAnyOtherOthers) {
  // An odd count, so that a generator which makes its numbers two at a time is also compared when
  // it stops halfway through a pair.
  const auto numbers = draws(GaussianNoise(7, 1), 1001);
  EXPECT_EQ(draws(GaussianNoise(7, 1), 1001), numbers);
  // Each of the three differs from (7, 1) in one respect: the seed, the stream, or only the upper
  // 32 bits of the seed. 7 + 2^32 has the same low half as 7, so a generator that cut its seed to
  // 32 bits would repeat every number here.
  const std::vector<GaussianNoise> others{GaussianNoise(8, 1), GaussianNoise(7, 2),
                                          GaussianNoise(7 + (std::uint64_t{1} << 32), 1)};
  for (const GaussianNoise& other : others) {
    const auto otherNumbers = draws(other, 1001);
    int same = 0;
    for (std::size_t index = 0; index < numbers.size(); ++index) {
      // The comparison adds 1 for each position where both sequences hold the very same double.
      // Even one such match fails the test.
      same += otherNumbers[index] == numbers[index];
    }
    EXPECT_EQ(same, 0) << "the high half of the seed counts too";
  }
}

// A fixed seed makes this exact to repeat; the bounds are more than four
// standard errors wide, so that any seed would pass them.
TEST(GaussianNoiseTest, ItsNumbersHaveTheMomentsAndSpreadOfAStandardNormal) {
  // The last seed has all 64 bits set, so the largest seed is covered as well as small ones.
  for (const std::uint64_t seed : {std::uint64_t{1}, std::uint64_t{99}, ~std::uint64_t{0}}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    const auto numbers = draws(GaussianNoise(seed, 3), 200000);
    const double count = static_cast<double>(numbers.size());
    double sum = 0, squares = 0, fourth = 0, lagged = 0;
    int withinOne = 0, withinTwo = 0;
    for (std::size_t index = 0; index < numbers.size(); ++index) {
      const double z = numbers[index];
      sum += z;
      squares += z * z;
      fourth += z * z * z * z;
      // The first number has no predecessor and adds 0. The sum therefore has 199999 products but
      // is divided by 200000, a difference far below the bound.
      lagged += index > 0 ? z * numbers[index - 1] : 0.0;
      withinOne += std::fabs(z) < 1;
      withinTwo += std::fabs(z) < 2;
    }
    // The standard error of the mean is 1/sqrt(200000), about 0.0022, so 0.01 is some 4.5 of them.
    // A smaller sample needs wider bounds.
    EXPECT_NEAR(sum / count, 0.0, 0.01);
    EXPECT_NEAR(squares / count, 1.0, 0.015);
    EXPECT_NEAR(fourth / count, 3.0, 0.07) << "a uniform spread has 1.8";
    EXPECT_NEAR(lagged / count, 0.0, 0.01) << "the halves of a pair are independent";
    // A normal distribution has 68.27% of its values within one standard deviation of the mean and
    // 95.45% within two. These shares check the shape where the moments alone might agree by
    // chance.
    EXPECT_NEAR(withinOne / count, 0.6827, 0.005);
    EXPECT_NEAR(withinTwo / count, 0.9545, 0.003);
  }
}

// The three values cycle with periods 7, 13 and 5, so a combination comes back only after 455
// patches and a reading taken from a neighbouring patch shows up. P8, for example, is 50 + 1, -20
// + 8, 30 - 3, which is 51, -12, 27.
Chart numberedChart(int patches) {
  Chart chart{"numbered.cie", {}};
  for (int index = 0; index < patches; ++index) {
    chart.patches.push_back(
        {"P" + std::to_string(index), {50.0 + index % 7, -20.0 + index % 13, 30.0 - index % 5}});
  }
  return chart;
}

// The readings' values less the chart's, sensor by sensor.
std::vector<double> differences(const SensorReadings& readings, const Chart& chart, int sensor) {
  // The result is flat, with three entries for each patch in chart order: lightness, a, b. The
  // sensor is an index from 0, so 1 means the sensor that messages call 2.
  std::vector<double> result;
  for (std::size_t index = 0; index < chart.patches.size(); ++index) {
    const LabValue& read = readings[sensor][index];
    const LabValue& value = chart.patches[index].lab;
    result.insert(result.end(),
                  {read.lightness - value.lightness, read.a - value.a, read.b - value.b});
  }
  return result;
}

TEST(SensorSimulationTest, NoiseIsTheSensorsOwnStreamInChartOrderTimesSigma) {
  const Chart chart = numberedChart(2000);
  SensorModels models;
  models.seed = 42;
  models.sensors[1].noise = 0.75;
  const SensorReadings readings = SensorSimulation(models).nextJob(chart, ChartStep{});
  // Streams are numbered from 1 and the sensors array from 0, so sensors[1] draws from stream 2 of
  // the seed.
  GaussianNoise stream(42, 2);
  for (std::size_t index = 0; index < chart.patches.size(); ++index) {
    const LabValue& value = chart.patches[index].lab;
    const LabValue& read = readings[1][index];
    // Each assertion takes the next number of the stream, so these three lines must stay in the
    // order lightness, a, b. Swapping two of them would pair readings with the wrong draws from
    // the first patch on. ASSERT stops at the first mismatch, as thousands of others would follow
    // it.
    ASSERT_DOUBLE_EQ(read.lightness, value.lightness + 0.75 * stream.next()) << index;
    ASSERT_DOUBLE_EQ(read.a, value.a + 0.75 * stream.next()) << index;
    ASSERT_DOUBLE_EQ(read.b, value.b + 0.75 * stream.next()) << index;
  }
  // Sensors whose model was left at its defaults must return the chart's values unchanged, so the
  // comparison is exact and not merely near.
  for (const int exact : {0, 2, 3}) {
    for (const double difference : differences(readings, chart, exact)) {
      ASSERT_EQ(difference, 0.0) << "sensor " << exact + 1;
    }
  }
  // Only the other sensors are changed, and a new simulation is built from the same seed. Both
  // sets of readings are thus a first job, and sensor 2 must match to the last bit. If the sensors
  // shared one stream, the noise now drawn for sensor 3 could shift its numbers.
  models.sensors[2].noise = 2.0;
  models.sensors[0].drift = {1, 1, 1};
  const SensorReadings withOthers = SensorSimulation(models).nextJob(chart, ChartStep{});
  EXPECT_EQ(differences(withOthers, chart, 1), differences(readings, chart, 1))
      << "another sensor's model leaves sensor 2's noise as it is";
  models.seed = 43;
  EXPECT_NE(differences(SensorSimulation(models).nextJob(chart, ChartStep{}), chart, 1),
            differences(readings, chart, 1));
}

// Values of few binary digits, so that every sum and product is exact.
TEST(SensorSimulationTest, GainScalesTheChromaBeforeTheOffsetAndDriftAddsOnceMoreEachJob) {
  const Chart chart{"c.cie", {{"A", {50, 40, -20}}, {"B", {80.5, -8, 12}}}};
  SensorModels models;
  models.sensors[0].gain = 1.5;
  models.sensors[1].drift = {0.5, -0.25, 0.125};
  models.sensors[2].gain = 0.75;
  models.sensors[2].drift = {-1, 0, 2};
  ChartStep step;
  // One deviation for each sensor, in sensor order. It is added after the gain: patch A's a on
  // sensors[2] is 40 * 0.75 - 0.5 = 29.5, whereas adding it first would give 39.5 * 0.75 = 29.625.
  step.deviations = {{{1, 2, 3}, {0, 0, 0}, {0.25, -0.5, 4}, {0, 0, 0}}};
  // One simulation serves all three jobs because it carries the drift from job to job. Built
  // inside the loop, it would give the first job's readings each time.
  SensorSimulation simulation(models);
  for (int job = 1; job <= 3; ++job) {
    SCOPED_TRACE("job " + std::to_string(job));
    const SensorReadings readings = simulation.nextJob(chart, step);
    const double n = job;
    // The drift already counts once in job 1, hence n and not n - 1. Gain leaves lightness alone:
    // patch A on sensors[0] reads 50 + 1 = 51, but a is 40 * 1.5 + 2 = 62 and b is -20 * 1.5 + 3 =
    // -27. The last row has neither model nor deviation and stays at the chart's values.
    const struct {
      int sensor;
      std::size_t patch;
      LabValue expected;
    } cases[] = {
        {0, 0, {51, 62, -27}},
        {0, 1, {81.5, -10, 21}},
        {1, 0, {50 + 0.5 * n, 40 - 0.25 * n, -20 + 0.125 * n}},
        {1, 1, {80.5 + 0.5 * n, -8 - 0.25 * n, 12 + 0.125 * n}},
        {2, 0, {50.25 - n, 29.5, -11 + 2 * n}},
        {2, 1, {80.75 - n, -6.5, 13 + 2 * n}},
        {3, 1, {80.5, -8, 12}},
    };
    for (const auto& testCase : cases) {
      const LabValue& read = readings[testCase.sensor][testCase.patch];
      EXPECT_EQ(read.lightness, testCase.expected.lightness) << testCase.sensor;
      EXPECT_EQ(read.a, testCase.expected.a) << testCase.sensor;
      EXPECT_EQ(read.b, testCase.expected.b) << testCase.sensor;
    }
  }
}

// A CGATS text of `fields` (space-separated) and `rows`.
std::string cgats(const std::string& fields, const std::vector<std::string>& rows) {
  // The fields are counted by their spaces, so they must be separated by exactly one: three spaces
  // make four fields. A doubled space would declare a field that is not there.
  const auto count = std::count(fields.begin(), fields.end(), ' ') + 1;
  std::string text = "CTI3\nNUMBER_OF_FIELDS " + std::to_string(count) + "\nBEGIN_DATA_FORMAT\n" +
                     fields + "\nEND_DATA_FORMAT\nNUMBER_OF_SETS " + std::to_string(rows.size()) +
                     "\nBEGIN_DATA\n";
  for (const std::string& row : rows) {
    text += row + "\n";
  }
  return text + "END_DATA\n";
}

// The chart order W, K, R, G is the order in which matched measurements must come back, whatever
// the order of the file's rows.
const std::string kChartWithLocations =
    cgats("SAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B",
          {"W A1 95 0 2", "K A2 5 1 -1", "R B1 45 60 40", "G B2 50 -50 30"});

std::vector<double> lightnesses(const std::vector<LabValue>& values) {
  std::vector<double> result;
  for (const LabValue& value : values) {
    result.push_back(value.lightness);
  }
  return result;
}

TEST(MeasuredFileTest, RowsAreMatchedByIdOrByLocationInWhateverOrderTheFileHasThem) {
  const Chart chart = zelk::host::colour::parseChart(kChartWithLocations, "chart.ti2");
  // Every file holds the same four measurements with G first and W second, and their lightnesses
  // all differ from the chart's. A result in file order, or one copied from the chart, therefore
  // cannot pass.
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"by SAMPLE_ID",
       cgats("SAMPLE_ID LAB_L LAB_A LAB_B", {"G 54 -50 30", "W 91 0 2", "R 43 60 40", "K 7 1 -1"})},
      {"by SAMPLE_LOC, the file having no SAMPLE_ID",
       cgats("SAMPLE_LOC LAB_L LAB_A LAB_B",
             {"B2 54 -50 30", "A1 91 0 2", "B1 43 60 40", "A2 7 1 -1"})},
      {"by SAMPLE_LOC, the file's SAMPLE_IDs repeating",
       cgats("SAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B",
             {"0 B2 54 -50 30", "0 A1 91 0 2", "0 B1 43 60 40", "0 A2 7 1 -1"})},
      {"by SAMPLE_ID, the locations being another layout's",
       cgats("SAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B",
             {"W Z9 91 0 2", "K Z8 7 1 -1", "R Z7 43 60 40", "G Z6 54 -50 30"})},
  };
  for (const auto& testCase : cases) {
    SCOPED_TRACE(testCase.what);
    const auto measured = zelk::host::colour::matchMeasurements(
        zelk::host::colour::parseMeasurements(testCase.text, "m.ti3"), chart);
    EXPECT_THAT(lightnesses(measured), testing::ElementsAre(91, 7, 43, 54));
    EXPECT_EQ(measured[3].a, -50);
  }
}

TEST(MeasuredFileTest, FilesThatDoNotMatchTheChartAreRefusedNamingThePatch) {
  const Chart withLocations = zelk::host::colour::parseChart(kChartWithLocations, "chart.ti2");
  const Chart withoutLocations = zelk::host::colour::parseChart(
      cgats("SAMPLE_ID LAB_L LAB_A LAB_B", {"W 95 0 2", "K 5 1 -1"}), "plain.cie");
  // Parsing accepts two patches at one location, and this call stands outside any try block. The
  // clash is refused only once measurements have to be matched by location.
  const Chart twoAtOnePlace = zelk::host::colour::parseChart(
      cgats("SAMPLE_ID SAMPLE_LOC LAB_L LAB_A LAB_B", {"W A1 95 0 2", "K A1 5 1 -1"}), "odd.ti2");
  const std::string byId = "SAMPLE_ID LAB_L LAB_A LAB_B";
  const std::string byLocation = "SAMPLE_LOC LAB_L LAB_A LAB_B";
  // The charts are held by reference, so they must be declared before the table and outlive the
  // loop. Data lines are counted from 1 within the data block. In the third case A1 repeats while
  // B2 is missing, and it is the repeat that must be reported.
  const struct {
    const Chart& chart;
    std::string text;
    const char* expected;
  } cases[] = {
      {withLocations, cgats(byId, {"W 1 0 0", "K 1 0 0", "R 1 0 0"}),
       "patch G of chart.ti2 (SAMPLE_ID G) has no measurement in m.ti3"},
      {withLocations, cgats(byId, {"W 1 0 0", "K 1 0 0", "R 1 0 0", "G 1 0 0", "Y 1 0 0"}),
       "m.ti3 data line 5: SAMPLE_ID Y is no patch of chart.ti2"},
      {withLocations, cgats(byLocation, {"A1 1 0 0", "A2 1 0 0", "B1 1 0 0", "A1 1 0 0"}),
       "m.ti3 data line 4: SAMPLE_LOC A1 also names data line 1"},
      {withLocations, cgats(byLocation, {"A1 1 0 0", "A2 1 0 0", "B1 1 0 0"}),
       "patch G of chart.ti2 (SAMPLE_LOC B2) has no measurement in m.ti3"},
      {withoutLocations, cgats(byLocation, {"A1 1 0 0", "A2 1 0 0"}),
       "m.ti3 has no SAMPLE_ID, so it is matched by SAMPLE_LOC, but patch W of plain.cie has no "
       "SAMPLE_LOC"},
      {withoutLocations, cgats(byId, {"W 1 0 0", "W 1 0 0"}),
       "m.ti3 repeats a SAMPLE_ID and no SAMPLE_LOC to match the chart's patches by"},
      {twoAtOnePlace, cgats(byLocation, {"A1 1 0 0", "A2 1 0 0"}),
       "odd.ti2: SAMPLE_LOC A1 names patches W and K"},
  };
  for (const auto& testCase : cases) {
    // Parsing and matching share the try block, so the expected refusal may come from either.
    // ADD_FAILURE does not end the test, and the remaining cases still run.
    try {
      zelk::host::colour::matchMeasurements(
          zelk::host::colour::parseMeasurements(testCase.text, "m.ti3"), testCase.chart);
      ADD_FAILURE() << "not refused: " << testCase.expected;
    } catch (const ChartError& error) {
      EXPECT_THAT(error.what(), HasSubstr(testCase.expected));
    }
  }
}

TEST(MeasuredFileTest, BadFilesSayWhatIsWrong) {
  // These files must fail in parsing alone, before any chart is involved. The last one stops after
  // its format block, and the missing NUMBER_OF_SETS is reported as 0. An infinite value is
  // refused just like a word that is no number.
  const struct {
    std::string text;
    const char* expected;
  } cases[] = {
      {"", "m.ti3 is empty"},
      {"not a CGATS file\x01", "m.ti3 is not a CGATS file"},
      {cgats("LAB_L LAB_A LAB_B", {"1 0 0"}), "m.ti3 has neither a SAMPLE_ID nor a SAMPLE_LOC"},
      {cgats("SAMPLE_ID XYZ_X XYZ_Y XYZ_Z", {"A 1 0 0"}), "m.ti3 has no LAB_L LAB_A LAB_B"},
      {cgats("SAMPLE_ID LAB_L LAB_A LAB_B", {"A 1 x 0"}), "m.ti3 data line 1: LAB_A x is not"},
      {cgats("SAMPLE_ID LAB_L LAB_A LAB_B", {"A 1 0 inf"}), "LAB_B inf is not a number"},
      {"CTI3\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L LAB_A "
       "LAB_B\nEND_DATA_FORMAT\n",
       "m.ti3 has NUMBER_OF_SETS 0: it must hold from 1 to 32766 measurements"},
  };
  for (const auto& testCase : cases) {
    try {
      zelk::host::colour::parseMeasurements(testCase.text, "m.ti3");
      ADD_FAILURE() << "not refused: " << testCase.expected;
    } catch (const ChartError& error) {
      EXPECT_THAT(error.what(), HasSubstr(testCase.expected));
    }
  }
}

}  // namespace
