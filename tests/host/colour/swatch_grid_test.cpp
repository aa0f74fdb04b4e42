// The swatches' layout: the chart's own grid from its SAMPLE_LOCs, and chart
// order whenever the locations do not name a grid that can be drawn.
#include "host/colour/swatch_grid.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using zelk::host::Patch;
using zelk::host::colour::SwatchGrid;
using zelk::host::colour::swatchGrid;

std::vector<Patch> located(const std::vector<std::string>& locations) {
  std::vector<Patch> patches;
  for (const std::string& location : locations) {
    patches.push_back({std::to_string(patches.size() + 1), {50, 0, 0}, location});
  }
  return patches;
}

std::string cells(const SwatchGrid& grid) {
  std::string text;
  for (const SwatchGrid::Cell& cell : grid.cells) {
    text += (text.empty() ? "" : " ") + std::to_string(cell.block) + ":" +
            std::to_string(cell.row) + "," + std::to_string(cell.column);
  }
  return text;
}

std::string blocks(const SwatchGrid& grid) {
  std::string text;
  for (const SwatchGrid::Block& block : grid.blocks) {
    text += (text.empty() ? "" : " ") + ("[" + block.page + "]") + std::to_string(block.rows) +
            "x" + std::to_string(block.columns);
  }
  return text;
}

TEST(SwatchGridTest, LocationsThatNameAGridPlaceEachPatchOnIt) {
  const struct {
    std::vector<std::string> locations;
    std::string blocks;
    std::string cells;
  } cases[] = {
      // Letters name the row, the number the column, from the smallest.
      {{"A1", "A2", "B1", "B2", "C2"}, "[]3x2", "0:0,0 0:0,1 0:1,0 0:1,1 0:2,1"},
      {{"A01", "A12", "B05"}, "[]2x12", "0:0,0 0:0,11 0:1,4"},
      // A to Z, then AA; rows are ranked, so named rows leave no gaps.
      {{"AA1", "B1", "A1", "SAT3"}, "[]4x3", "0:2,0 0:1,0 0:0,0 0:3,2"},
      // A leading number names a page; the page without one comes first.
      {{"2A1", "A1", "A2", "10B3", "2A2"}, "[]1x2 [2]1x2 [10]1x1", "1:0,0 0:0,0 0:0,1 2:0,0 1:0,1"},
  };
  for (const auto& testCase : cases) {
    const auto patches = located(testCase.locations);
    const SwatchGrid grid = swatchGrid(patches, patches.size(), 20);
    SCOPED_TRACE(testCase.cells);
    EXPECT_TRUE(grid.byLocation);
    EXPECT_EQ(blocks(grid), testCase.blocks);
    EXPECT_EQ(cells(grid), testCase.cells);
  }
}

TEST(SwatchGridTest, LocationsThatNameNoDrawableGridLeaveChartOrder) {
  const std::vector<std::vector<std::string>> cases = {
      {"A1", "", "A3"},        // a patch without a location
      {"A1", "B2", "A1"},      // two patches in one cell
      {"A1", "1-2", "A3"},     // no letters
      {"A1", "A2", "A"},       // no column
      {"A1", "ABCD2", "A3"},   // four letters
      {"A1", "A12345", "A3"},  // a five-digit column
      {"A1", "1234A2", "A3"},  // a four-digit page
      {"A1", "A65", "B2"},     // 65 columns
      {"A1", "A2 ", "A3"},     // more after the column
  };
  for (const auto& locations : cases) {
    SCOPED_TRACE(locations[1]);
    const auto patches = located(locations);
    const SwatchGrid grid = swatchGrid(patches, patches.size(), 2);
    EXPECT_FALSE(grid.byLocation);
    EXPECT_EQ(blocks(grid), "[]2x2");
    EXPECT_EQ(cells(grid), "0:0,0 0:0,1 0:1,0");
  }
  std::vector<std::string> rows;
  for (int row = 0; row < SwatchGrid::kMaxRows + 1; ++row) {
    rows.push_back(std::string(1, static_cast<char>('A' + row / 26)) +
                   static_cast<char>('A' + row % 26) + "1");
  }
  EXPECT_FALSE(swatchGrid(located(rows), rows.size(), 4).byLocation) << "65 rows";
  rows.pop_back();
  EXPECT_TRUE(swatchGrid(located(rows), rows.size(), 4).byLocation) << "64 rows";
}

// Only the patches shown are laid out: a location beyond them does not
// count.
TEST(SwatchGridTest, OnlyThePatchesShownAreLaidOut) {
  const auto patches = located({"A1", "B1", "B1"});
  const SwatchGrid grid = swatchGrid(patches, 2, 20);
  EXPECT_TRUE(grid.byLocation);
  EXPECT_EQ(cells(grid), "0:0,0 0:1,0");
  EXPECT_EQ(cells(swatchGrid(patches, 10, 20)), "0:0,0 0:0,1 0:0,2") << "beyond the patches";
  EXPECT_EQ(blocks(swatchGrid(patches, 0, 20)), "[]0x20");
}

}  // namespace
