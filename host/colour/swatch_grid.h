// Where the report puts a chart's swatches: on the chart's own grid when its
// SAMPLE_LOCs name one ("A1", "K18", "2U32": an optional page number, the
// row's letters, the column's number), else in chart order, a fixed number
// to a row.
#ifndef ZELK_HOST_COLOUR_SWATCH_GRID_H_
#define ZELK_HOST_COLOUR_SWATCH_GRID_H_

#include <cstddef>
#include <string>
#include <vector>

#include "host/chart.h"

namespace zelk::host::colour {

// A chart laid out for the swatches: one block per page of the chart (one
// block when the chart has no pages or no SAMPLE_LOC grid), and each
// patch's cell in its block. A value, made for the one job whose swatches
// the report shows.
struct SwatchGrid {
  // The most rows and columns of a page, and pages, that are laid out as the
  // chart's own grid; a chart whose SAMPLE_LOCs name more is laid out in
  // chart order, so that no location can make the page unboundedly wide or
  // tall.
  static constexpr int kMaxRows = 64;
  static constexpr int kMaxColumns = 64;
  static constexpr std::size_t kMaxBlocks = 32;

  // A page of the chart; a value.
  struct Block {
    std::string page;  // the page's number as the chart writes it; empty for the first
    int rows = 0;
    int columns = 0;
  };
  // A patch's place: its block, and its row and column in it, from 0; a
  // value.
  struct Cell {
    std::size_t block = 0;
    int row = 0;
    int column = 0;
  };

  bool byLocation = false;  // laid out by SAMPLE_LOC
  std::vector<Block> blocks;
  std::vector<Cell> cells;  // per patch laid out, in chart order
};

// The layout of the first `count` of `patches`: by SAMPLE_LOC when every
// one of them has a location of the form above, no two share a cell and
// the grid keeps within the limits; else `columns` patches a row in chart
// order. Rows are ordered by their letters' length, then alphabetically (A
// to Z, then AA); columns by number, the smallest of a page first; pages
// by number, the page without a number first.
SwatchGrid swatchGrid(const std::vector<Patch>& patches, std::size_t count, int columns);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_SWATCH_GRID_H_
