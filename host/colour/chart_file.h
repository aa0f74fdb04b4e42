// Reading reference charts: CGATS / IT8.7 files with SAMPLE_ID and either
// LAB_L LAB_A LAB_B or XYZ_X XYZ_Y XYZ_Z, read with Little CMS's parser.
#ifndef ZELK_HOST_COLOUR_CHART_FILE_H_
#define ZELK_HOST_COLOUR_CHART_FILE_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "host/chart.h"

namespace zelk::host::colour {

// The most patches that a chart may have: as many as Little CMS reads.
inline constexpr int kMostPatches = 32766;

// The longest chart file read, in bytes: far more than a chart of the most
// patches that Little CMS reads (32,766), with spectral fields.
inline constexpr std::size_t kLongestChart = 64 * 1024 * 1024;

// The whole of `file`, read once from its start to its end, so that a pipe
// serves too; `name` names it in the ChartError thrown for a file that
// cannot be read or is longer than kLongestChart.
std::string readWholeFile(const std::filesystem::path& file, const std::string& name);

// The chart that `file` holds, read once from its start to its end, so that
// a pipe serves too; as parseChart. Throws ChartError also for a file that
// cannot be read or is longer than kLongestChart.
Chart readChartFile(const std::filesystem::path& file, const std::string& name);

// The patches of the CGATS text's first table in file order, with their
// SAMPLE_LOC where the text has that field; XYZ values (Y of the white 100)
// are converted to L*a*b* relative to D50. `name` becomes the chart's name.
// Throws ChartError (chart_error.h) with the problem: a
// text that cannot be parsed, no SAMPLE_ID or colour fields, a value that
// is not a number, a duplicate SAMPLE_ID, one that a record cannot hold, no
// patches.
Chart parseChart(std::string_view text, const std::string& name);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CHART_FILE_H_
