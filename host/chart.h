// A reference chart as a chart step plays it: patches in chart order, each
// with its SAMPLE_ID, its SAMPLE_LOC, its device values and its L*a*b*
// (D50) value.
#ifndef ZELK_HOST_CHART_H_
#define ZELK_HOST_CHART_H_

#include <cstddef>
#include <string>
#include <vector>

namespace zelk::host {

// An L*a*b* value in CIE units (D50); a value, copied freely.
struct LabValue {
  double lightness = 0.0;
  double a = 0.0;
  double b = 0.0;

  bool operator==(const LabValue&) const = default;
};

// A chart patch: its SAMPLE_ID (its position from 1 when the chart has
// none), its value and its SAMPLE_LOC (empty when the chart has none); a
// value, copied freely.
struct Patch {
  std::string id;
  LabValue lab;
  std::string location = {};
};

// The device values of a chart's patches: none, CMYK_C CMYK_M CMYK_Y CMYK_K
// or RGB_R RGB_G RGB_B, in percent as colour tools write them.
enum class DeviceSpace { kNone, kCmyk, kRgb };

// The values of a device space per patch (0, 4 or 3).
std::size_t channelsOf(DeviceSpace space);

// A chart read from a file; shared read-only by the plan that plays it and
// the jobs recorded from it.
struct Chart {
  // The file's name as the scenario gave it, for headers and reports.
  std::string name;
  std::vector<Patch> patches = {};
  // Whether the chart has SAMPLE_LOC, and whether its patches are told
  // apart by it: when some SAMPLE_ID repeats or is 0 (the padding patches of
  // a chart sheet) or there is no SAMPLE_ID at all.
  bool hasLocations = false;
  bool byLocation = false;
  DeviceSpace device = DeviceSpace::kNone;
  // channelsOf(device) values per patch, patch after patch.
  std::vector<double> deviceValues = {};

  // How messages and reports name patch `index`: its SAMPLE_LOC where the
  // patches are told apart by it, else its SAMPLE_ID.
  const std::string& patchName(std::size_t index) const {
    return byLocation ? patches[index].location : patches[index].id;
  }
};

inline std::size_t channelsOf(DeviceSpace space) {
  return space == DeviceSpace::kCmyk ? 4 : space == DeviceSpace::kRgb ? 3 : 0;
}

}  // namespace zelk::host

#endif  // ZELK_HOST_CHART_H_
