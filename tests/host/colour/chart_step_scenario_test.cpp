// The scenario reader's chart step, with either JSON parser and a chart
// loader that stands in for the colour workflow's: read with its line
// number, its chart loaded as its line is read and kept exactly in the
// compact steps, each bad body reported as SOURCE:LINE: path: problem, a
// chart that fails to load reported only when no line is bad, and refused
// with a reason by a reader without a chart loader.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/scenario.h"
#include "tests/host/json_parsers.h"

namespace {

using testing::ElementsAre;
using zelk::host::ChartPlay;
using zelk::host::ChartStep;
using zelk::host::JsonParser;

// Every test of this fixture runs once for each JSON parser that the build has, so both must give
// the same steps and the same wording of errors.
class ChartStepScenarioTest : public testing::TestWithParam<JsonParser> {
 protected:
  // Reads `text` with a loader that fails for the files whose name starts
  // with "bad" and otherwise plays a chart of that name, and counts the
  // charts it was asked for in loaded.
  zelk::host::ParsedScenario parse(std::string_view text) {
    const auto loader =
        [this](const ChartStep& step) -> zelk::host::Result<std::shared_ptr<const ChartPlay>> {
      // Noted before the loader decides to fail, so that `loaded` shows the failed attempts too.
      loaded.push_back(step.file);
      // rfind from position 0 can match only at the start, which makes this a test for a prefix:
      // "bad.cie" fails to load, "notbad.cie" does not.
      if (step.file.rfind("bad", 0) == 0) {
        return zelk::host::Status::Error("cannot read " + step.file);
      }
      // The chart has no patches and the play no messages. Its name alone is enough to tell which
      // file a step's play came from.
      auto chart = std::make_shared<const zelk::host::Chart>(zelk::host::Chart{step.file, {}});
      return std::make_shared<const ChartPlay>(ChartPlay{std::move(chart), {}});
    };
    // "s.jsonl" is the source name that starts each expected error.
    return zelk::host::parseScenario(text, "s.jsonl",
                                     {.parser = GetParam(), .chartLoader = loader});
  }

  // The files asked for, in order. It grows over all calls of parse() in a test, so a test that
  // checks a second text on its own must clear it first.
  std::vector<std::string> loaded;
};

INSTANTIATE_TEST_SUITE_P(Parsers,
                         ChartStepScenarioTest,
                         testing::ValuesIn(zelk::host::testing::builtParsers()),
                         zelk::host::testing::parserName);

TEST_P(ChartStepScenarioTest, IsReadWithItsLineNumberAmongOtherSteps) {
  const auto scenario = parse(
      "{\"subscribe\": \"x\"}\n\n"
      "{\"chart\": {\"file\": \"c.cie\", \"patches_per_message\": 16}}\n"
      "{\"chart\": {\"file\": \"d\\u00e9.cie\", \"sensors\": [{}, {\"L\": 1.5, \"b\": -0.25}]}}\n"
      "{\"unsubscribe\": \"x\"}\n");
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors);
  ASSERT_EQ(scenario.steps.size(), 4u);
  EXPECT_EQ(scenario.steps[1].line, 3);
  // std::get throws if the step is of another kind, so this also checks that the line was read as
  // a chart step.
  const auto first = std::get<ChartStep>(scenario.steps[1].action);
  EXPECT_EQ(first.file, "c.cie");
  EXPECT_EQ(first.patchesPerMessage, 16);
  ASSERT_TRUE(first.play);
  EXPECT_EQ(first.play->chart->name, "c.cie") << "the loader's play is kept with its step";
  const auto second = std::get<ChartStep>(scenario.steps[2].action);
  EXPECT_EQ(second.file, "d\xC3\xA9.cie");
  // The step names no size, so it keeps the default of 23.
  EXPECT_EQ(second.patchesPerMessage, 23);
  // An empty object is a sensor without a deviation, and a key left out, as "a" is for the second
  // sensor, counts as 0.
  EXPECT_EQ(second.deviations[0].lightness, 0.0);
  EXPECT_EQ(second.deviations[1].lightness, 1.5);
  EXPECT_EQ(second.deviations[1].a, 0.0);
  EXPECT_EQ(second.deviations[1].b, -0.25);
  EXPECT_EQ(second.play->chart->name, "d\xC3\xA9.cie");
  // Each chart is loaded once, in the order of the lines; reading the steps back afterwards loads
  // nothing again.
  EXPECT_THAT(loaded, ElementsAre("c.cie", "d\xC3\xA9.cie"));
  EXPECT_EQ(std::get<zelk::host::UnsubscribeStep>(scenario.steps[3].action).client, "x");
}

// Uses the values that a shorter or rounded form would lose: negative zero, the smallest positive
// double (5e-324), the lowest finite one, and 0.1, which has no exact binary form.
TEST_P(ChartStepScenarioTest, DeviationsSurviveTheCompactStepsExactly) {
  const auto scenario =
      parse(R"({"chart": {"file": "c", "sensors": [{"L": -0.0, "a": 1e300, "b": 5e-324},)"
            R"( {"L": -1.7976931348623157e308}, {}, {"a": 0.1, "b": 3}]}})");
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors);
  const auto step = std::get<ChartStep>(scenario.steps.at(0).action);
  // -0.0 compares equal to 0.0, so only the sign bit can show that the sign was kept.
  EXPECT_TRUE(std::signbit(step.deviations[0].lightness));
  EXPECT_EQ(step.deviations[0].a, 1e300);
  EXPECT_EQ(step.deviations[0].b, 5e-324);
  EXPECT_EQ(step.deviations[1].lightness, -1.7976931348623157e308);
  EXPECT_EQ(step.deviations[1].b, 0.0);
  EXPECT_EQ(step.deviations[2].lightness, 0.0);
  EXPECT_EQ(step.deviations[3].a, 0.1);
  // Written as the integer 3 in the JSON, and read as a number all the same.
  EXPECT_EQ(step.deviations[3].b, 3.0);
}

TEST_P(ChartStepScenarioTest, BadBodiesNameTheLineTheKeyAndTheProblem) {
  // One message serves for each bad size: too small, between two sizes, too large, a fraction, and
  // 18446744073709551615, the largest unsigned 64-bit number, which must not be cut down to an int
  // that happens to fit.
  const char* const kSizes =
      "chart.patches_per_message: must be 16, 19 or 23, the patches of a message that the engine "
      "sends";
  const struct {
    const char* body;
    const char* expected;
  } cases[] = {
      {R"([])", "chart: must be an object"},
      {R"({})", "chart.file: must name the chart file (a non-empty string)"},
      {R"({"file": ""})", "chart.file: must name the chart file (a non-empty string)"},
      {R"({"file": 3})", "chart.file: must name the chart file (a non-empty string)"},
      {R"({"file": "c.cie\u0000.txt"})", "chart.file: a file name cannot hold a NUL character"},
      {R"({"file": "c", "colour": 1})", "chart: unknown key \"colour\""},
      {R"({"file": "c", "file": "d"})", "chart: duplicate key \"file\""},
      {R"({"file": "c", "patches_per_message": 0})", kSizes},
      {R"({"file": "c", "patches_per_message": 17})", kSizes},
      {R"({"file": "c", "patches_per_message": 24})", kSizes},
      {R"({"file": "c", "patches_per_message": 2.5})", kSizes},
      {R"({"file": "c", "patches_per_message": 18446744073709551615})", kSizes},
      {R"({"file": "c", "sensors": [{}, {}, {}, {}, {}]})",
       "chart.sensors: must be a list of at most four sensor deviations"},
      {R"({"file": "c", "sensors": {"L": 1}})",
       "chart.sensors: must be a list of at most four sensor deviations"},
      {R"({"file": "c", "sensors": [{"L": "1"}]})", "chart.sensors[0].L: must be a number"},
      {R"({"file": "c", "sensors": [{}, {"c": 1}]})", "chart.sensors[1]: unknown key \"c\""},
      {R"({"file": "c", "sensors": [{}, {"a": 1, "a": 2}]})",
       "chart.sensors[1]: duplicate key \"a\""},
      {R"({"file": "c", "sensors": [7]})",
       "chart.sensors[0]: must be an object {\"L\": dL, \"a\": da, \"b\": db}"},
  };
  for (const auto& testCase : cases) {
    const auto scenario =
        parse("{\"subscribe\": \"x\"}\n{\"chart\": " + std::string(testCase.body) + "}\n");
    // ElementsAre also demands that there is exactly one error: a bad body is reported once, for
    // its first problem.
    EXPECT_THAT(scenario.errors, ElementsAre(std::string("s.jsonl:2: ") + testCase.expected))
        << testCase.body;
    EXPECT_TRUE(scenario.steps.empty()) << testCase.body;
  }
  // Checked after the loop, as `loaded` has gathered the requests of all the cases by then.
  EXPECT_THAT(loaded, ElementsAre()) << "a bad body is never loaded";
}

// The problems of the text come first: charts load while no line is bad,
// and their failures, every one, are reported only for a text without bad
// lines.
TEST_P(ChartStepScenarioTest, ChartsThatFailToLoadAreReportedOnlyWhenNoLineIsBad) {
  const std::string good = R"({"chart": {"file": "good.cie"}})";
  const std::string bad = R"({"chart": {"file": "bad.cie"}})";
  const std::string badLine = R"({"ils": []})";

  auto scenario = parse(good + "\n" + bad + "\n" + good + "\n" + bad + "\n");
  EXPECT_THAT(scenario.errors, ElementsAre("s.jsonl:2: chart: cannot read bad.cie",
                                           "s.jsonl:4: chart: cannot read bad.cie"));
  EXPECT_TRUE(scenario.steps.empty());
  EXPECT_THAT(loaded, ElementsAre("good.cie", "bad.cie", "good.cie", "bad.cie"));

  // Forgets the four requests of the first text, so that the last check sees those of the second
  // text alone.
  loaded.clear();
  scenario = parse(good + "\n" + bad + "\n" + badLine + "\n" + bad + "\n");
  EXPECT_THAT(scenario.errors, ElementsAre("s.jsonl:3: ils: must be an object"));
  EXPECT_TRUE(scenario.steps.empty());
  EXPECT_THAT(loaded, ElementsAre("good.cie", "bad.cie")) << "none after the bad line";
}

TEST_P(ChartStepScenarioTest, IsRefusedByAReaderWithoutAChartLoader) {
  const auto scenario = zelk::host::parseScenario(
      "{\"chart\": []}\n{\"chart\": {\"file\": \"c.cie\"}}\n{\"chart\": {}}\n", "s.jsonl",
      {.parser = GetParam()});
  EXPECT_THAT(scenario.errors,
              ElementsAre("s.jsonl:1: chart: must be an object",
                          "s.jsonl:2: chart: this build of zelk-host has no colour support "
                          "(Little CMS)",
                          "s.jsonl:3: chart: this build of zelk-host has no colour support "
                          "(Little CMS)"));
}

}  // namespace
