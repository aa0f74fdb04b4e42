// The report's trend plots: per sensor the mean and the peak colour
// difference over a sequence of jobs or runs, drawn as inline SVG.
#ifndef ZELK_HOST_COLOUR_TREND_PLOT_H_
#define ZELK_HOST_COLOUR_TREND_PLOT_H_

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "host/scenario.h"

namespace zelk::host::colour {

// What a plot shows: `labels.size()` places along its axis, each named by
// its label ("3", "12-15", "run 7"), and per sensor its points. A value.
struct TrendPlot {
  // One sensor's figures at one place; a value.
  struct Point {
    std::size_t place = 0;
    double mean = 0.0;
    double peak = 0.0;
  };

  std::string title;  // what the plot shows, for its caption
  std::string axis;   // what the places are: "job", "run"
  std::vector<std::string> labels;
  std::array<std::vector<Point>, kSensorCount> sensors;  // by place
};

// The plot's geometry in CSS pixels.
struct TrendPlotLayout {
  static constexpr int kWidth = 960;
  static constexpr int kHeight = 240;
};

// `plot` as an <svg> element of TrendPlotLayout's size: a line per sensor
// for the mean (solid) and one for the peak (dashed), in the sensor's
// colour, axes scaled from 0 to above the largest peak, and a legend.
std::string trendSvg(const TrendPlot& plot);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_TREND_PLOT_H_
