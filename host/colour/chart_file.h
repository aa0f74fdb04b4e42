// Reading reference charts: CGATS / IT8.7 files with SAMPLE_ID or SAMPLE_LOC
// and either LAB_L LAB_A LAB_B or XYZ_X XYZ_Y XYZ_Z, and device values when
// they have them, read with Little CMS's parser.
#ifndef ZELK_HOST_COLOUR_CHART_FILE_H_
#define ZELK_HOST_COLOUR_CHART_FILE_H_

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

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
// SAMPLE_ID (or their position), SAMPLE_LOC and device values (CMYK_C to
// CMYK_K, else RGB_R to RGB_B) where the table has them; L*a*b* values, or
// XYZ values (Y of the white 100) converted to L*a*b* relative to D50.
// `name` becomes the chart's name. Throws ChartError (chart_error.h) with
// the problem: a text that cannot be read (cgats_counts.h), no SAMPLE_ID or
// SAMPLE_LOC, no colour fields (saying so for spectral values), a value that
// the host uses that is not a number, two patches of one name (Chart says
// which names tell them apart), a name that a record cannot hold.
Chart parseChart(std::string_view text, const std::string& name);

// The fields of a device space's values, as CGATS names them.
const std::vector<const char*>& deviceFieldNames(DeviceSpace space);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CHART_FILE_H_
