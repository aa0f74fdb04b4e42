/*
 * Tries to put the patches on the chart's own grid and falls back to chart order as soon as one of
 * them does not fit. locationGrid works in passes: it parses the locations while gathering the
 * rows and column range of the pages, then sizes the blocks, and only then turns locations into
 * cells, since a later patch can still add an earlier row or column. The row and page names it
 * handles are views into the patches' locations, so the patches must stay unchanged until the grid
 * is built.
 */
#include "host/colour/swatch_grid.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <tuple>

namespace zelk::host::colour {
namespace {

// A SAMPLE_LOC taken apart; a value that points into the location.
struct Location {
  std::string_view page;
  std::string_view row;
  int column = 0;
};

// The run at the front of `text` of the characters that `is` accepts,
// taken off `text`; nothing when it is longer than `most`.
template <typename Predicate>
std::optional<std::string_view> takeRun(std::string_view& text, std::size_t most, Predicate is) {
  // An empty run counts as a result, not a failure: parseLocation accepts a missing page but
  // itself refuses a missing row or column.
  std::size_t length = 0;
  while (length < text.size() && is(static_cast<unsigned char>(text[length]))) {
    ++length;
  }
  const std::string_view run = text.substr(0, length);
  text.remove_prefix(length);
  return run.size() <= most ? std::optional(run) : std::nullopt;
}

std::optional<Location> parseLocation(std::string_view text) {
  const auto digit = [](unsigned char c) { return std::isdigit(c) != 0; };
  const auto letter = [](unsigned char c) { return std::isalpha(c) != 0; };
  // "2U32" splits into "2", "U" and "32"; "K18" has an empty page. The digit limits keep the
  // numbers made from these runs well within an int.
  const auto page = takeRun(text, 3, digit);
  const auto row = takeRun(text, 3, letter);
  const auto column = takeRun(text, 4, digit);
  if (!page || !row || !column || row->empty() || column->empty() || !text.empty()) {
    return std::nullopt;
  }
  Location location{*page, *row, 0};
  for (const char c : *column) {
    location.column = location.column * 10 + (c - '0');
  }
  return location;
}

// Rows in the order a chart names them: A to Z, then AA.
bool rowBefore(std::string_view first, std::string_view second) {
  return std::make_tuple(first.size(), first) < std::make_tuple(second.size(), second);
}

// A page of the chart while it is laid out: its rows and its columns' range.
struct Page {
  std::set<std::string_view, decltype(&rowBefore)> rows{&rowBefore};
  int firstColumn = 0;
  int lastColumn = 0;
};

// Pages by number, the page without one first.
using PageKey = std::pair<int, std::string_view>;

PageKey pageKey(std::string_view page) {
  // -1 sorts the page without a number ahead of a page "0".
  int number = -1;
  if (!page.empty()) {
    number = 0;
    for (const char c : page) {
      number = number * 10 + (c - '0');
    }
  }
  // The text stays in the key, so "2" and "02" share the number 2 but remain separate pages.
  return {number, page};
}

std::optional<SwatchGrid> locationGrid(const std::vector<Patch>& patches, std::size_t count) {
  std::vector<Location> locations;
  std::map<PageKey, Page> pages;
  for (std::size_t index = 0; index < count; ++index) {
    const auto location = parseLocation(patches[index].location);
    if (!location) {
      return std::nullopt;
    }
    locations.push_back(*location);
    const auto [found, added] = pages.try_emplace(pageKey(location->page));
    Page& page = found->second;
    page.rows.insert(location->row);
    // A new page holds firstColumn 0, which min would keep, so its first patch sets the value:
    // columns 18 and 20 give 18, not 0.
    page.firstColumn = added ? location->column : std::min(page.firstColumn, location->column);
    page.lastColumn = std::max(page.lastColumn, location->column);
  }
  if (pages.size() > SwatchGrid::kMaxBlocks) {
    return std::nullopt;
  }
  SwatchGrid grid;
  grid.byLocation = true;
  std::map<PageKey, std::size_t> blockOf;
  for (const auto& [key, page] : pages) {
    // Columns count the whole range, gaps included, but rows only the names found: A1 and C65 make
    // two rows and 65 columns, which is over the limit.
    const int columns = page.lastColumn - page.firstColumn + 1;
    const int rows = static_cast<int>(page.rows.size());
    if (rows > SwatchGrid::kMaxRows || columns > SwatchGrid::kMaxColumns) {
      return std::nullopt;
    }
    blockOf.emplace(key, grid.blocks.size());
    grid.blocks.push_back({std::string(key.second), rows, columns});
  }
  std::set<std::tuple<std::size_t, int, int>> taken;
  for (const Location& location : locations) {
    const PageKey key = pageKey(location.page);
    const Page& page = pages.at(key);
    const SwatchGrid::Cell cell{
        blockOf.at(key),
        static_cast<int>(std::distance(page.rows.begin(), page.rows.find(location.row))),
        location.column - page.firstColumn};
    // "A1" and "A01" both mean column 1 and collide here, which gives up the grid for the whole
    // chart.
    if (!taken.emplace(cell.block, cell.row, cell.column).second) {
      return std::nullopt;
    }
    grid.cells.push_back(cell);
  }
  return grid;
}

SwatchGrid chartOrderGrid(std::size_t count, int columns) {
  SwatchGrid grid;
  // Rounds up, so 10 patches at 4 a row take 3 rows. `columns` must be at least 1, as it divides
  // here and below.
  const int rows = static_cast<int>((count + columns - 1) / columns);
  grid.blocks.push_back({"", rows, columns});
  for (std::size_t index = 0; index < count; ++index) {
    grid.cells.push_back({0, static_cast<int>(index / columns), static_cast<int>(index % columns)});
  }
  return grid;
}

}  // namespace

SwatchGrid swatchGrid(const std::vector<Patch>& patches, std::size_t count, int columns) {
  count = std::min(count, patches.size());
  // Without patches locationGrid would return a grid with no block at all; chart order gives one
  // block of no rows.
  if (count > 0) {
    if (auto grid = locationGrid(patches, count)) {
      return std::move(*grid);
    }
  }
  return chartOrderGrid(count, columns);
}

}  // namespace zelk::host::colour
