// Reading reference charts: CGATS / IT8.7 files with SAMPLE_ID and either
// LAB_L LAB_A LAB_B or XYZ_X XYZ_Y XYZ_Z, read with Little CMS's parser.
#ifndef ZELK_HOST_COLOUR_CHART_FILE_H_
#define ZELK_HOST_COLOUR_CHART_FILE_H_

#include <filesystem>
#include <string>

#include "host/chart.h"

namespace zelk::host::colour {

// The patches of the file's first table in file order; XYZ values (Y of the
// white 100) are converted to L*a*b* relative to D50. `name` becomes the
// chart's name. Throws ChartError (chart_error.h) with the problem: a file that
// cannot be read or parsed, no SAMPLE_ID or colour fields, a value that is
// not a number, a duplicate SAMPLE_ID, no patches.
Chart readChartFile(const std::filesystem::path& file, const std::string& name);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CHART_FILE_H_
