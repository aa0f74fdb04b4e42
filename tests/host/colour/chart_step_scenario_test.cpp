// The scenario reader's chart step: read with its line number where the
// host has colour support, refused with a reason where it has none.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "scenario.h"

namespace {

using testing::ElementsAre;
using zelk::host::parseScenario;
using zelk::host::colour::ChartStep;

#if ZELK_HOST_COLOUR

TEST(ChartStepScenarioTest, IsReadWithItsLineNumberAmongOtherSteps) {
  const auto scenario = parseScenario(
      "{\"subscribe\": \"x\"}\n\n{\"chart\": {\"file\": \"c.cie\", \"patches_per_message\": 16}}\n",
      "s.jsonl");
  ASSERT_TRUE(scenario.ok()) << testing::PrintToString(scenario.errors);
  ASSERT_EQ(scenario.steps.size(), 2u);
  EXPECT_EQ(scenario.steps[1].line, 3);
  const auto& step = std::get<ChartStep>(scenario.steps[1].action);
  EXPECT_EQ(step.file, "c.cie");
  EXPECT_EQ(step.patchesPerMessage, 16);
  EXPECT_FALSE(step.play) << "the chart is loaded later, before the run";
}

TEST(ChartStepScenarioTest, ProblemsAreReportedAsSourceLineAndKey) {
  const auto scenario = parseScenario(
      "{\"chart\": {\"file\": \"c.cie\"}}\n{\"chart\": []}\n{\"chart\": {\"sensors\": []}}\n",
      "s.jsonl");
  EXPECT_THAT(scenario.errors,
              ElementsAre("s.jsonl:2: chart: must be an object",
                          "s.jsonl:3: chart.file: must name the chart file (a non-empty string)"));
  EXPECT_TRUE(scenario.steps.empty());
}

#else

TEST(ChartStepScenarioTest, IsRefusedWhereTheHostHasNoColourSupport) {
  const auto scenario = parseScenario("{\"chart\": {\"file\": \"c.cie\"}}\n", "s.jsonl");
  EXPECT_THAT(scenario.errors,
              ElementsAre("s.jsonl:1: chart: this build of zelk-host has no colour support "
                          "(Little CMS)"));
}

#endif

}  // namespace
