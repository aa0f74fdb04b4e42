// Measurement files that a run plays as what the sensors report: CGATS files
// with SAMPLE_ID or SAMPLE_LOC (or both) and LAB_L LAB_A LAB_B, such as the
// records that --record writes or what an instrument's software writes,
// read with Little CMS and matched to the patches of the chart they measure.
#ifndef ZELK_HOST_COLOUR_MEASURED_FILE_H_
#define ZELK_HOST_COLOUR_MEASURED_FILE_H_

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "host/chart.h"

namespace zelk::host::colour {

// One row of a measurement file; a value.
struct MeasuredPatch {
  std::string id;        // empty when the file has no SAMPLE_ID
  std::string location;  // empty when the file has no SAMPLE_LOC
  LabValue lab;
  int line = 0;  // its data line, from 1
};

// A measurement file as read; a value.
struct Measurements {
  std::string name;  // as the command line gave it, for messages
  bool hasIds = false;
  bool hasLocations = false;
  std::vector<MeasuredPatch> patches;  // in file order
};

// The measurements that `file` holds, read once from its start to its end;
// as parseMeasurements.
Measurements readMeasurementFile(const std::filesystem::path& file, const std::string& name);

// The rows of the CGATS text's first table. Throws ChartError (chart_error.h)
// with the problem: a text that cannot be parsed, neither SAMPLE_ID nor
// SAMPLE_LOC, no LAB_L LAB_A LAB_B, a value that is not a finite number, no
// rows or more than a chart may have.
Measurements parseMeasurements(std::string_view text, const std::string& name);

// The measured value of each patch of `chart`, in chart order. Rows are
// matched to patches by SAMPLE_ID; by SAMPLE_LOC instead when the file has
// no SAMPLE_ID or repeats one, which the file and the chart must then both
// have, each location once. Throws ChartError naming the patch or row that
// has no partner (a chart patch that the file lacks, a row for no patch of
// the chart), a key that is missing or given twice, or the SAMPLE_LOC that
// the chart lacks.
std::vector<LabValue> matchMeasurements(const Measurements& measurements, const Chart& chart);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_MEASURED_FILE_H_
