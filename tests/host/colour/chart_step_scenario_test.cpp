// The scenario reader's chart step, with either JSON parser: read with its
// line number and kept exactly in the compact steps where the host has
// colour support, each bad body reported as SOURCE:LINE: path: problem, and
// refused with a reason where the host has no colour support.
#include <cmath>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "json_parsers.h"
#include "scenario.h"

namespace {

using testing::ElementsAre;
using zelk::host::JsonParser;
using zelk::host::colour::ChartStep;

class ChartStepScenarioTest : public testing::TestWithParam<JsonParser> {
 protected:
  zelk::host::ParsedScenario parse(std::string_view text) const {
    return zelk::host::parseScenario(text, "s.jsonl", {.parser = GetParam()});
  }
};

INSTANTIATE_TEST_SUITE_P(Parsers,
                         ChartStepScenarioTest,
                         testing::ValuesIn(zelk::host::testing::builtParsers()),
                         zelk::host::testing::parserName);

#if ZELK_HOST_COLOUR

TEST_P(ChartStepScenarioTest, IsReadWithItsLineNumberAmongOtherSteps) {
  const auto scenario = parse(
      "{\"subscribe\": \"x\"}\n\n"
      "{\"chart\": {\"file\": \"c.cie\", \"patches_per_message\": 16}}\n"
      "{\"chart\": {\"file\": \"d\\u00e9.cie\", \"sensors\": [{}, {\"L\": 1.5, \"b\": -0.25}]}}\n"
      "{\"unsubscribe\": \"x\"}\n");
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors);
  ASSERT_EQ(scenario.steps.size(), 4u);
  EXPECT_EQ(scenario.steps[1].line, 3);
  const auto first = std::get<ChartStep>(scenario.steps[1].action);
  EXPECT_EQ(first.file, "c.cie");
  EXPECT_EQ(first.patchesPerMessage, 16);
  EXPECT_FALSE(first.play) << "the chart is loaded later, before the run";
  const auto second = std::get<ChartStep>(scenario.steps[2].action);
  EXPECT_EQ(second.file, "d\xC3\xA9.cie");
  EXPECT_EQ(second.patchesPerMessage, 23);
  EXPECT_EQ(second.deviations[0].lightness, 0.0);
  EXPECT_EQ(second.deviations[1].lightness, 1.5);
  EXPECT_EQ(second.deviations[1].a, 0.0);
  EXPECT_EQ(second.deviations[1].b, -0.25);
  EXPECT_EQ(std::get<zelk::host::UnsubscribeStep>(scenario.steps[3].action).client, "x");
}

TEST_P(ChartStepScenarioTest, DeviationsSurviveTheCompactStepsExactly) {
  const auto scenario =
      parse(R"({"chart": {"file": "c", "sensors": [{"L": -0.0, "a": 1e300, "b": 5e-324},)"
            R"( {"L": -1.7976931348623157e308}, {}, {"a": 0.1, "b": 3}]}})");
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors);
  const auto step = std::get<ChartStep>(scenario.steps.at(0).action);
  EXPECT_TRUE(std::signbit(step.deviations[0].lightness));
  EXPECT_EQ(step.deviations[0].a, 1e300);
  EXPECT_EQ(step.deviations[0].b, 5e-324);
  EXPECT_EQ(step.deviations[1].lightness, -1.7976931348623157e308);
  EXPECT_EQ(step.deviations[1].b, 0.0);
  EXPECT_EQ(step.deviations[2].lightness, 0.0);
  EXPECT_EQ(step.deviations[3].a, 0.1);
  EXPECT_EQ(step.deviations[3].b, 3.0);
}

TEST_P(ChartStepScenarioTest, BadBodiesNameTheLineTheKeyAndTheProblem) {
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
      {R"({"file": "c", "patches_per_message": 0})",
       "chart.patches_per_message: must be an integer from 1 to 23"},
      {R"({"file": "c", "patches_per_message": 24})",
       "chart.patches_per_message: must be an integer from 1 to 23"},
      {R"({"file": "c", "patches_per_message": 2.5})",
       "chart.patches_per_message: must be an integer from 1 to 23"},
      {R"({"file": "c", "patches_per_message": 18446744073709551615})",
       "chart.patches_per_message: must be an integer from 1 to 23"},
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
    EXPECT_THAT(scenario.errors, ElementsAre(std::string("s.jsonl:2: ") + testCase.expected))
        << testCase.body;
    EXPECT_TRUE(scenario.steps.empty()) << testCase.body;
  }
}

#else

TEST_P(ChartStepScenarioTest, IsRefusedWhereTheHostHasNoColourSupport) {
  const auto scenario = parse("{\"chart\": {\"file\": \"c.cie\"}}\n");
  EXPECT_THAT(scenario.errors,
              ElementsAre("s.jsonl:1: chart: this build of zelk-host has no colour support "
                          "(Little CMS)"));
}

#endif

}  // namespace
