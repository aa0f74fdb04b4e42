/*
 * Builds the SVG as one string, from back to front: axes and grid lines, then the sensors' lines
 * and markers, then the legend. trendSvg first derives a single Scale from all the sensors'
 * points, and the drawing steps that place data map through it, so the sensors can be compared
 * directly. Points with a figure that is not finite count neither for the scale nor for the lines.
 * Text from the plot is escaped before it goes into the markup.
 */
#include "host/colour/trend_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "host/colour/html_text.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

using Layout = TrendPlotLayout;

constexpr int kLeft = 48;
constexpr int kRight = 136;  // room for the legend
constexpr int kTop = 24;
constexpr int kBottom = 32;
// The margins leave a plot area of 776 by 184 pixels, from x 48 to 824 and from y 24 to 208.
constexpr int kPlotWidth = Layout::kWidth - kLeft - kRight;
constexpr int kPlotHeight = Layout::kHeight - kTop - kBottom;
// Markers show each mean while they stay apart.
constexpr std::size_t kMostMarkers = 60;
constexpr std::size_t kMostTicks = 10;

// The sensors' colours, told apart in print and by people with the common
// colour vision deficiencies.
constexpr const char* kColours[kSensorCount] = {"#0072b2", "#d55e00", "#009e73", "#cc79a7"};

std::string coordinate(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

// A step of 1, 2 or 5 times a power of ten that splits `largest` into at
// most four parts.
double axisStep(double largest) {
  // For 7 the rough step is 1.75 and the power 1, so the step becomes 2. `largest` must be above
  // 0, or the logarithm has no finite value.
  const double rough = largest / 4.0;
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  for (const double factor : {1.0, 2.0, 5.0}) {
    if (factor * power >= rough) {
      return factor * power;
    }
  }
  // Reached when the rough step is over 5 times the power: 30 gives 7.5, and so a step of 10.
  return 10.0 * power;
}

// Where the points of a plot go; a value.
struct Scale {
  std::size_t places = 1;
  double step = 0.25;
  double top = 1.0;  // the value at the top of the plot

  double x(std::size_t place) const {
    // A single place goes to the middle, at x 436, which also avoids dividing by zero. Three
    // places go to 48, 436 and 824.
    return places <= 1
               ? kLeft + kPlotWidth / 2.0
               : kLeft + static_cast<double>(place) * kPlotWidth / static_cast<double>(places - 1);
  }
  // SVG's y grows downwards, so 0 lies at the bottom, y 208, and `top` at y 24.
  double y(double value) const { return kTop + kPlotHeight * (1.0 - value / top); }
};

// One bad figure drops the whole point, so the mean and peak lines of a sensor run through the
// same places.
bool drawn(const TrendPlot::Point& point) {
  return std::isfinite(point.mean) && std::isfinite(point.peak);
}

Scale scaleOf(const TrendPlot& plot) {
  double largest = 0.0;
  for (const auto& points : plot.sensors) {
    for (const TrendPlot::Point& point : points) {
      largest = drawn(point) ? std::max({largest, point.mean, point.peak}) : largest;
    }
  }
  Scale scale;
  scale.places = std::max<std::size_t>(plot.labels.size(), 1);
  // Taking at least 1 keeps axisStep's argument positive and the step at 0.5 or more, so tiny
  // differences are not blown up to full height.
  scale.step = axisStep(std::max(largest, 1.0));
  // Rounds up to a whole step: 7 with a step of 2 gives a top of 8. With nothing to draw, the axis
  // still spans one step, 0 to 0.5, and y() never divides by zero.
  scale.top = scale.step * std::max(1.0, std::ceil(largest / scale.step));
  return scale;
}

std::string line(double x1, double y1, double x2, double y2, const char* style) {
  return "<line x1=\"" + coordinate(x1) + "\" y1=\"" + coordinate(y1) + "\" x2=\"" +
         coordinate(x2) + "\" y2=\"" + coordinate(y2) + "\" " + style + "/>";
}

// `content` goes in as markup, so callers must escape outside text first; the delta entity in axes
// relies on its not being escaped here.
std::string text(double x, double y, const char* anchor, const std::string& content) {
  return "<text x=\"" + coordinate(x) + "\" y=\"" + coordinate(y) + "\" text-anchor=\"" + anchor +
         "\">" + content + "</text>";
}

std::string axes(const TrendPlot& plot, const Scale& scale) {
  std::string svg;
  // The extra half step keeps the top line even if rounding errors add up in `value`.
  for (double value = 0.0; value <= scale.top + scale.step / 2; value += scale.step) {
    svg += line(kLeft, scale.y(value), kLeft + kPlotWidth, scale.y(value),
                value == 0.0 ? "stroke=\"#000\"" : "stroke=\"#ddd\"");
    svg += text(kLeft - 4, scale.y(value) + 4, "end", twoDecimals(value));
  }
  svg += line(kLeft, kTop, kLeft, kTop + kPlotHeight, "stroke=\"#000\"");
  // Rounds up: 24 labels give a tick at every third place, and the last place gets one too. With
  // 20 labels that makes 11 ticks, one over kMostTicks. Without labels this is 0, but then the
  // loop that divides by it does not run.
  const std::size_t every = (plot.labels.size() + kMostTicks - 1) / kMostTicks;
  for (std::size_t place = 0; place < plot.labels.size(); ++place) {
    if (place % every == 0 || place + 1 == plot.labels.size()) {
      const double x = scale.x(place);
      svg += line(x, kTop + kPlotHeight, x, kTop + kPlotHeight + 4, "stroke=\"#000\"");
      svg += text(x, kTop + kPlotHeight + 16, "middle", htmlEscaped(plot.labels[place]));
    }
  }
  svg += text(kLeft + kPlotWidth, Layout::kHeight - 2, "end", htmlEscaped(plot.axis));
  return svg + text(kLeft - 4, kTop - 10, "start", "&#916;E");
}

std::string polyline(const std::vector<TrendPlot::Point>& points,
                     const Scale& scale,
                     bool peak,
                     int sensor) {
  std::string coordinates;
  for (const TrendPlot::Point& point : points) {
    // A skipped point leaves no gap: the line joins its neighbours directly. The points are joined
    // in the order given, so they must be sorted by place. Places beyond the last label are left
    // out, as they would fall outside the plot.
    if (drawn(point) && point.place < scale.places) {
      coordinates += (coordinates.empty() ? "" : " ") + coordinate(scale.x(point.place)) + "," +
                     coordinate(scale.y(peak ? point.peak : point.mean));
    }
  }
  return std::string("<polyline class=\"") + (peak ? "peak" : "mean") + " sensor-" +
         std::to_string(sensor + 1) + "\" fill=\"none\" stroke=\"" + kColours[sensor] +
         (peak ? "\" stroke-width=\"1.5\" stroke-dasharray=\"5,3\"" : "\" stroke-width=\"2\"") +
         " points=\"" + coordinates + "\"/>";
}

std::string markers(const std::vector<TrendPlot::Point>& points, const Scale& scale, int sensor) {
  std::string svg;
  for (const TrendPlot::Point& point : points) {
    if (drawn(point) && point.place < scale.places) {
      svg += std::string("<circle r=\"3\" fill=\"") + kColours[sensor] + "\" cx=\"" +
             coordinate(scale.x(point.place)) + "\" cy=\"" + coordinate(scale.y(point.mean)) +
             "\"/>";
    }
  }
  return svg;
}

std::string legend() {
  std::string svg;
  // The legend starts 16 pixels right of the plot, within the right margin, and takes 36 pixels of
  // height per sensor. It lists all the sensors, even those without points.
  const double x = kLeft + kPlotWidth + 16;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    const double y = kTop + 8 + sensor * 36;
    const std::string colour = std::string("stroke=\"") + kColours[sensor] + "\"";
    svg += line(x, y, x + 20, y, (colour + " stroke-width=\"2\"").c_str());
    svg += text(x + 24, y + 4, "start", "sensor " + std::to_string(sensor + 1) + " mean");
    svg += line(x, y + 14, x + 20, y + 14,
                (colour + " stroke-width=\"1.5\" stroke-dasharray=\"5,3\"").c_str());
    svg += text(x + 24, y + 18, "start", "peak");
  }
  return svg;
}

}  // namespace

std::string trendSvg(const TrendPlot& plot) {
  const Scale scale = scaleOf(plot);
  const std::string size = "width=\"" + std::to_string(Layout::kWidth) + "\" height=\"" +
                           std::to_string(Layout::kHeight) + "\"";
  std::string svg = "<svg class=\"trend\" role=\"img\" " + size + " viewBox=\"0 0 " +
                    std::to_string(Layout::kWidth) + " " + std::to_string(Layout::kHeight) +
                    "\" font-family=\"sans-serif\" font-size=\"11\"><title>" +
                    htmlEscaped(plot.title) + "</title>";
  // SVG paints later elements over earlier ones, so the axes come first to keep the grid lines
  // under the data; likewise the mean is drawn over the peak.
  svg += axes(plot, scale);
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    const auto& points = plot.sensors[sensor];
    svg += polyline(points, scale, true, sensor) + polyline(points, scale, false, sensor);
    // Counts places, not points: 60 places lie about 13 pixels apart, enough for circles 6 pixels
    // wide.
    if (plot.labels.size() <= kMostMarkers) {
      svg += markers(points, scale, sensor);
    }
  }
  return svg + legend() + "</svg>";
}

}  // namespace zelk::host::colour
