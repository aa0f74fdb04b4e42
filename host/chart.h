// A reference chart as a chart step plays it: patches in chart order, each
// with its SAMPLE_ID, its L*a*b* (D50) value and its SAMPLE_LOC.
#ifndef ZELK_HOST_CHART_H_
#define ZELK_HOST_CHART_H_

#include <string>
#include <vector>

namespace zelk::host {

// An L*a*b* value in CIE units (D50); a value, copied freely.
struct LabValue {
  double lightness = 0.0;
  double a = 0.0;
  double b = 0.0;
};

// A chart patch: its SAMPLE_ID, value and SAMPLE_LOC (empty when the chart
// has none); a value, copied freely.
struct Patch {
  std::string id;
  LabValue lab;
  std::string location{};
};

// A chart read from a file; shared read-only by the plan that plays it and
// the jobs recorded from it.
struct Chart {
  // The file's name as the scenario gave it, for headers and reports.
  std::string name;
  std::vector<Patch> patches;
};

}  // namespace zelk::host

#endif  // ZELK_HOST_CHART_H_
