/*
 * Builds the HTML page that reports on a verified run, and computes where parts of that page lie
 * in pixels. Each job is fed in through SwatchReport::add, or its two halves, and folded into the
 * Content object; write then prints the sections from that state without changing it. Content
 * keeps totals and capped lists instead of whole jobs, apart from the one job whose swatches are
 * shown. ReportLayout does not read the page: it adds up the same constants that the stylesheet
 * prints, so a height changed in one place must change in the other. Jobs must be added before
 * shape or write is called, as both describe what has been added so far.
 */
#include "host/colour/report.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <optional>
#include <string_view>
#include <tuple>

#include "host/colour/html_text.h"
#include "host/colour/srgb.h"
#include "host/colour/trend_plot.h"
#include "host/colour/verification_output.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

using Layout = ReportLayout;
using Limits = ReportLimits;

constexpr int kCellHeight = Layout::kSwatchHeight + Layout::kLabelHeight;
// Both halves of a swatch get the same whole number of pixels. When the width without the divider
// is odd, the spare pixel is left at the cell's right edge.
constexpr int kHalfWidth = (Layout::kCellWidth - Layout::kDividerWidth) / 2;
// A page of the chart gets a heading of its own when the chart has pages.
constexpr int kBlockHeadingHeight = 20;
// This sum holds because the stylesheet gives the heading and the facts line fixed heights and no
// margins, below the body's padding.
constexpr int kVerdictTop = Layout::kPadding + Layout::kTitleHeight + Layout::kFactsHeight;
// The agreement view follows the sensors' views.
constexpr int kViews = kSensorCount + 1;

std::string escaped(std::string_view text) {
  return htmlEscaped(text);
}

std::string px(int value) {
  return std::to_string(value) + "px";
}

// How the tables name a sensor's (from 0) figures, and the agreement's
// after them.
std::string viewName(int view) {
  return view < kSensorCount ? "sensor " + std::to_string(view + 1) : "agreement";
}

// A rule for `selector` that sets a line of `height` pixels, then `more`.
std::string lineRule(const char* selector, int height, const char* more) {
  return std::string(selector) + "{height:" + px(height) + ";line-height:" + px(height) + more +
         "}";
}

// Lines have fixed heights and do not wrap, and long text in headings and verdict lines is cut, so
// a long client or chart name cannot push down what follows and break the positions that
// ReportLayout computes. In print the body loses its padding and the swatches start on a new page,
// so those positions hold for the screen only. The exact colour adjustment asks browsers to print
// the swatch backgrounds instead of dropping or lightening them.
std::string style() {
  return "*{-webkit-print-color-adjust:exact;print-color-adjust:exact}"
         "body{margin:0;padding:" +
         px(Layout::kPadding) +
         ";background:#fff;color:#000;font:11px/14px sans-serif}"
         "h1,h2,.facts,.viewhead,.page{margin:0;overflow:hidden;white-space:nowrap;"
         "text-overflow:ellipsis}" +
         lineRule("h1", Layout::kTitleHeight, ";font-size:20px") +
         lineRule(".facts", Layout::kFactsHeight, "") +
         lineRule("h2", Layout::kHeadingHeight, ";font-size:14px") +
         lineRule(".viewhead", Layout::kViewHeadingHeight, ";font-weight:bold") +
         lineRule(".page", kBlockHeadingHeight, "") + ".verdict{box-sizing:border-box;margin:0 0 " +
         px(Layout::kGap) + ";padding:0 " + px(Layout::kPadding) + ";overflow:hidden;color:#fff}" +
         lineRule(".verdict div", Layout::kLineHeight,
                  ";white-space:nowrap;overflow:hidden;text-overflow:ellipsis") +
         lineRule(".verdict .head", Layout::kVerdictHeadHeight,
                  ";font-size:18px;font-weight:bold") +
         ".fail{background:#b3261e}.pass{background:#1e7b34}.none{background:#5f5f5f}"
         "table{border-collapse:separate;border-spacing:0;margin:0 0 " +
         px(Layout::kGap) + "}" +
         lineRule("td,th", Layout::kRowHeight,
                  ";padding:0 6px;text-align:right;white-space:nowrap;border:0") +
         "th{background:#dde3ea}tr:nth-child(odd) td{background:#f3f3f3}"
         "td.name,th.name{text-align:left}"
         ".chip{display:inline-block;width:14px;height:14px;vertical-align:middle}"
         "svg{display:block;margin:0 0 " +
         px(Layout::kGap) +
         "}"
         ".view{position:relative}"
         ".patch{position:absolute;width:" +
         px(Layout::kCellWidth) + ";height:" + px(kCellHeight) +
         "}"
         ".patch div{position:absolute;top:0;height:" +
         px(Layout::kSwatchHeight) +
         "}"
         ".patch .divider{width:" +
         px(Layout::kDividerWidth) +
         ";background:linear-gradient(90deg,#000 50%,#fff 50%)}"
         ".patch .label{top:" +
         px(Layout::kSwatchHeight) + ";left:0;width:100%;height:" + px(Layout::kLabelHeight) +
         ";font-size:10px;line-height:12px;text-align:center;overflow:hidden}"
         ".over{outline:3px solid #e00000;outline-offset:1px}"
         "@media print{@page{margin:10mm}body{padding:0}h2,.viewhead,.page{break-after:avoid}"
         "tr,svg,.view,.verdict{break-inside:avoid}.swatches{break-before:page}}";
}

std::string css(const SrgbColour& colour) {
  // The text is a hash sign and two hexadecimal digits per channel, so 255, 0, 16 gives #ff0010:
  // seven characters and the terminating null, which fit the buffer.
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text;
}

std::string jobName(std::string_view client, int job) {
  return escaped(client) + ", job " + std::to_string(job);
}

// Where a job or patch was, for the summary; a value.
struct Place {
  std::string client;
  int job = 0;
  std::string patch;
};

// An unset place gives an empty table cell. A place without a patch, as RunFigures keeps for the
// largest mean, names the job alone.
std::string placeText(const std::optional<Place>& place) {
  return !place ? ""
                : jobName(place->client, place->job) +
                      (place->patch.empty() ? "" : ", " + escaped(place->patch));
}

// A sensor's (or the agreement's) figures over the run; a value.
struct RunFigures {
  std::size_t jobs = 0;
  std::size_t patches = 0;
  double sum = 0.0;  // of the differences, for the mean over all patches
  double largestMean = 0.0;
  std::optional<Place> largestMeanAt;
  double peak = 0.0;
  std::optional<Place> peakAt;
  double p95 = 0.0;
  std::size_t over = 0;

  // The mean is weighted by patches: a job of 10 patches with mean 1.0 and one of 30 with mean 2.0
  // give a sum of 70 and a run mean of 1.75, not 1.5. Strict comparisons keep the job added first
  // when figures are equal. A job without patches still counts as a job, but cannot set the peak,
  // since it has no patch to name.
  void add(const RecordedJob& job, const Statistics& figures) {
    ++jobs;
    patches += figures.patches;
    sum += figures.mean * static_cast<double>(figures.patches);
    if (!largestMeanAt || figures.mean > largestMean) {
      largestMean = figures.mean;
      largestMeanAt = Place{job.client, job.number, ""};
    }
    if (figures.patches > 0 && (!peakAt || figures.max > peak)) {
      peak = figures.max;
      peakAt = Place{job.client, job.number, worstPatch(job, figures)};
    }
    // This is the largest of the jobs' own percentiles, not a percentile over the whole run, which
    // would need every difference to be kept. The summary's column heading says so.
    p95 = std::max(p95, figures.p95);
    over += figures.over;
  }
  double mean() const { return patches == 0 ? 0.0 : sum / static_cast<double>(patches); }
};

// One job's row of the table; a value.
struct JobRow {
  std::string client;
  int job = 0;
  std::array<Statistics, kViews> figures;
  std::array<std::string, kViews> worst;
};

// Neighbouring jobs on the trend per job: their means' sum and their
// largest peak, per sensor; a value.
struct TrendPlace {
  std::size_t firstJob = 0;  // from 0, in run order
  std::size_t jobs = 0;
  std::array<double, kSensorCount> meanSum{};
  std::array<double, kSensorCount> peak{};

  // `next` must directly follow this place in run order, because firstJob stays and only the count
  // grows; the label's range of jobs is derived from the two.
  void merge(const TrendPlace& next) {
    jobs += next.jobs;
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      meanSum[sensor] += next.meanSum[sensor];
      peak[sensor] = std::max(peak[sensor], next.peak[sensor]);
    }
  }
};

// A sensor's figures over the jobs of the report's chart, as the history
// keeps a run's; a value.
struct ChartFigures {
  std::size_t patches = 0;
  double sum = 0.0;
  double max = 0.0;
};

// The job whose swatches are shown, copied; a value.
struct SwatchJob {
  RecordedJob job;
  JobDeltas deltas;
  double mean = 0.0;  // its sensors' largest mean
  int sensor = 0;     // the sensor of that mean
};

// Whether a patch of job `job` of `client` at `order` in its job comes
// before `patch` in the run, whose jobs go by client, then job number.
bool earlierInRun(const std::string& client, int job, std::size_t order, const WorstPatch& patch) {
  // The tuples compare the client first, then the job number, then the order. Breaking ties this
  // way, and not by arrival, makes the kept patches independent of the order in which jobs are
  // added.
  return std::tie(client, job, order) < std::tie(patch.client, patch.job, patch.order);
}

// The worst patch first, the earlier of equal ones first.
bool worse(const WorstPatch& first, const WorstPatch& second) {
  // Sorting with this puts the worst patch first. In a standard heap the same comparison puts the
  // patch that would sort last on top, which is the one that addWorst gives up first.
  return first.deltaE > second.deltaE ||
         (first.deltaE == second.deltaE &&
          earlierInRun(first.client, first.job, first.order, second));
}

// Per chart patch from the first on, the value of `measured` for it; null
// where there is none.
std::vector<const LabValue*> byPatch(const std::vector<RecordedValue>& measured,
                                     std::size_t patches) {
  // The pointers refer into `measured`, which must outlive the result. When a patch was measured
  // more than once its first value counts, and values for patches beyond the count are left out.
  std::vector<const LabValue*> values(patches, nullptr);
  for (const RecordedValue& value : measured) {
    if (value.patch < patches && values[value.patch] == nullptr) {
      values[value.patch] = &value.lab;
    }
  }
  return values;
}

// A closing line break adds no empty line: "a\nb\n" gives "a" and "b". Empty text gives no lines,
// while text that is not empty gives at least one, which verdict() relies on when it takes the
// first.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> split;
  for (std::size_t start = 0; start < text.size();) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    split.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return split;
}

int viewWidth(const SwatchGrid& grid) {
  int columns = 0;
  for (const SwatchGrid::Block& block : grid.blocks) {
    columns = std::max(columns, block.columns);
  }
  // Each column counts a gap after it, and the last one's is taken off again. Without blocks that
  // would leave a negative width, hence the lower bound of 0.
  return std::max(columns * (Layout::kCellWidth + Layout::kCellGap) - Layout::kCellGap, 0);
}

// The top of each block of a view, from the view's top.
std::vector<int> blockTops(const SwatchGrid& grid) {
  // A top is where a block's cells begin, below its heading; a single block has no heading and
  // starts at 0. Two blocks of 2 and 3 rows, at 50 pixels a row with its gap, start at 20 and 20 +
  // 100 + 20 = 140.
  std::vector<int> tops;
  int top = 0;
  for (const SwatchGrid::Block& block : grid.blocks) {
    top += grid.blocks.size() > 1 ? kBlockHeadingHeight : 0;
    tops.push_back(top);
    top += block.rows * (kCellHeight + Layout::kCellGap);
  }
  return tops;
}

// The view's height: its blocks, each under its heading, a gap after the
// last.
int viewHeight(const SwatchGrid& grid) {
  // The gap below the last row is taken off and the page's own gap put in its place. That gap is
  // part of the view's height, so views follow each other without a margin.
  const std::vector<int> tops = blockTops(grid);
  const int rows = tops.empty() ? 0 : grid.blocks.back().rows;
  const int last = rows * (kCellHeight + Layout::kCellGap) - (rows > 0 ? Layout::kCellGap : 0);
  return (tops.empty() ? 0 : tops.back() + last) + Layout::kGap;
}

// `tops` must be what blockTops gives for the same grid. It is passed in so that a loop over the
// patches computes it once, not once per cell.
Layout::Point cellCorner(const SwatchGrid& grid, const std::vector<int>& tops, std::size_t patch) {
  const SwatchGrid::Cell& cell = grid.cells[patch];
  return {cell.column * (Layout::kCellWidth + Layout::kCellGap),
          tops[cell.block] + cell.row * (kCellHeight + Layout::kCellGap)};
}

// `failureLines` must include the closing line that counts the failures not listed, as
// failureLineCount() does. The verdict box is printed with this height, so the layout and the page
// agree.
int verdictHeight(std::size_t failureLines) {
  return Layout::kVerdictHeadHeight + static_cast<int>(failureLines) * Layout::kLineHeight;
}

int summaryTop(const Layout::Shape& shape) {
  return kVerdictTop + verdictHeight(shape.failureLines) + Layout::kGap;
}

// Adds up what write() prints between the summary and the first view, in that order: the table of
// worst patches with its header row, the trend heading with one plot or, when there is a history,
// two, and the heading of the swatches. A section added, removed or resized before the swatches
// has to be counted here too.
int swatchesTop(const Layout::Shape& shape) {
  const int worst = Layout::kHeadingHeight +
                    static_cast<int>(1 + shape.worstRows) * Layout::kRowHeight + Layout::kGap;
  const int plot = TrendPlotLayout::kHeight + Layout::kGap;
  const int trend = Layout::kHeadingHeight + plot * (shape.runTrend ? 2 : 1);
  return Layout::summaryBottom(shape) + Layout::kGap + worst + trend + Layout::kHeadingHeight;
}

// The top left corner of patch `patch`'s cell in the view of `sensor`.
Layout::Point cellOnPage(const Layout::Shape& shape,
                         const SwatchGrid& grid,
                         int sensor,
                         std::size_t patch) {
  // One view's heading and height, which already holds the gap to the next view. Sensors count
  // from 1 here, so sensor 3 starts two whole views below the first.
  const int view = Layout::kViewHeadingHeight + viewHeight(grid);
  const Layout::Point corner = cellCorner(grid, blockTops(grid), patch);
  return {Layout::kPadding + corner.x,
          swatchesTop(shape) + (sensor - 1) * view + Layout::kViewHeadingHeight + corner.y};
}

// How a swatch names its patch: as the chart names it, with its SAMPLE_LOC
// beside when the swatches are laid out by it and the chart names patches
// by SAMPLE_ID.
std::string cellName(const Chart& chart, const SwatchGrid& grid, std::size_t patch) {
  const bool withLocation = grid.byLocation && !chart.byLocation;
  return escaped(chart.patchName(patch)) +
         (withLocation ? " " + escaped(chart.patches[patch].location) : "");
}

std::string labText(const LabValue& lab) {
  return "<td>" + twoDecimals(lab.lightness) + "</td><td>" + twoDecimals(lab.a) + "</td><td>" +
         twoDecimals(lab.b) + "</td>";
}

std::string chip(const SrgbColour& colour) {
  return "<span class=\"chip\" style=\"background:" + css(colour) + "\"></span>";
}

// `left` is measured from the cell's left edge. Only a colour that had to be clipped to sRGB gets
// a tooltip, with `what` saying which of the colours it is.
std::string block(const SrgbColour& colour, int left, int width, const char* what) {
  return "<div style=\"left:" + px(left) + ";width:" + px(width) + ";background:" + css(colour) +
         "\"" +
         (colour.clipped ? std::string(" title=\"") + what + " outside sRGB, clipped\"" : "") +
         "></div>";
}

}  // namespace

// Two pixels inside the box's corner, so that the point lies on the coloured background and not on
// its edge.
Layout::Point ReportLayout::verdictPoint() {
  return {kPadding + 2, kVerdictTop + 2};
}

// kSummaryRows has to match the rows that summary() prints, its header row included, or everything
// computed below the summary is off by whole rows.
int ReportLayout::summaryBottom(const Shape& shape) {
  return summaryTop(shape) + kSummaryRows * kRowHeight;
}

Layout::Point ReportLayout::summaryHeadingPoint(const Shape& shape) {
  return {kPadding + 2, summaryTop(shape) + 2};
}

// Gives the middle of the reference half, or of the measured half to its right. With halves 30
// pixels wide and a divider of 2, the centres lie 15 and 15 + 32 = 47 pixels from the cell's left
// edge.
Layout::Point ReportLayout::halfCentre(const Shape& shape,
                                       const SwatchGrid& grid,
                                       int sensor,
                                       std::size_t patch,
                                       bool measured) {
  const Point corner = cellOnPage(shape, grid, sensor, patch);
  return {corner.x + kHalfWidth / 2 + (measured ? kHalfWidth + kDividerWidth : 0),
          corner.y + kSwatchHeight / 2};
}

// Picks the divider's first or second pixel. The stylesheet paints its left half black and its
// right half white, so the two points tell the halves apart when the divider is two pixels wide.
Layout::Point ReportLayout::dividerPoint(const Shape& shape,
                                         const SwatchGrid& grid,
                                         int sensor,
                                         std::size_t patch,
                                         bool right) {
  const Point corner = cellOnPage(shape, grid, sensor, patch);
  return {corner.x + kHalfWidth + (right ? 1 : 0), corner.y + kSwatchHeight / 2};
}

// What the report remembers between jobs. The lists worst, failureLines, trend and rows are capped
// by ReportLimits and a single job is copied for the swatches, so memory does not grow with the
// number of jobs; only the chart names grow, with the number of different charts. In arrays of
// kViews entries the sensors come first and index kSensorCount is the agreement.
struct SwatchReport::Content {
  VerifyOptions options;
  std::size_t jobs = 0;
  std::vector<std::string> charts;  // in the order the run first played them
  std::array<RunFigures, kViews> figures;
  std::array<ChartFigures, kSensorCount> firstChart;
  std::vector<WorstPatch> worst;  // a heap, its best-kept patch on top
  std::vector<std::string> failureLines;
  std::size_t failures = 0;
  std::vector<TrendPlace> trend;
  std::size_t trendWidth = 1;  // jobs per place
  std::vector<JobRow> rows;
  std::optional<SwatchJob> swatches;
  SrgbConverter srgb;

  void addChart(const RecordedJob& job, const JobVerification& verification);
  void addWorst(const RecordedJob& job, const JobDeltas& deltas);
  void addTrend(const JobVerification& verification);
  void addSwatches(const RecordedJob& job,
                   const JobVerification& verification,
                   const JobDeltas& deltas);

  void title(std::ostream& out, const ReportFacts& facts) const;
  void verdict(std::ostream& out, const ReportFacts& facts) const;
  void summary(std::ostream& out) const;
  void worstTable(std::ostream& out) const;
  void trends(std::ostream& out, const ReportFacts& facts) const;
  TrendPlot runPlot(const ReportFacts& facts) const;
  void swatchViews(std::ostream& out) const;
  void sensorView(std::ostream& out, const SwatchGrid& grid, int sensor) const;
  void agreementView(std::ostream& out, const SwatchGrid& grid) const;
  void jobTable(std::ostream& out) const;
  // Counts the verdict's lines below its head. With 20 lines kept of 25 failures it is 21, the
  // last one saying that there are 5 more; with no more failures than kept lines there is no such
  // line.
  std::size_t failureLineCount() const {
    return failureLines.size() + (failures > failureLines.size() ? 1 : 0);
  }
};

// The job must have a chart. Charts are told apart by name, so separate chart objects of one name
// count as one. The name added first stays the report's chart, and only its jobs go into
// firstChart, because the plot per run compares this run with earlier ones of that same chart.
void SwatchReport::Content::addChart(const RecordedJob& job, const JobVerification& verification) {
  const std::string& name = job.chart->name;
  if (std::find(charts.begin(), charts.end(), name) == charts.end()) {
    charts.push_back(name);
  }
  if (name != charts.front()) {
    return;
  }
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    const Statistics& figures = verification.sensors[sensor];
    ChartFigures& chart = firstChart[sensor];
    chart.patches += figures.patches;
    chart.sum += figures.mean * static_cast<double>(figures.patches);
    chart.max = std::max(chart.max, figures.max);
  }
}

// Walks the values and the differences side by side and relies on both being in the same order. A
// value without a difference is passed over while the difference waits for its own value: values
// of patches 0, 1, 2 with differences for 0 and 2 yield two candidates, with orders 0 and 1. The
// order runs on across the sensors, so it is unique within the job.
void SwatchReport::Content::addWorst(const RecordedJob& job, const JobDeltas& deltas) {
  const Chart& chart = *job.chart;
  std::size_t considered = 0;  // the job's patches so far
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    auto delta = deltas.sensors[sensor].begin();
    const auto end = deltas.sensors[sensor].end();
    for (const RecordedValue& value : job.sensors[sensor]) {
      if (delta == end || delta->patch != value.patch) {
        continue;
      }
      const std::size_t order = considered++;
      // Deciding before the entry is built avoids copying names for patches that would be dropped
      // at once. The front of the heap is the kept patch that sorts last, so a newcomer has to
      // beat only that one; it is read only once the heap is full.
      const bool kept = worst.size() < Limits::kWorstPatches ||
                        delta->deltaE > worst.front().deltaE ||
                        (delta->deltaE == worst.front().deltaE &&
                         earlierInRun(job.client, job.number, order, worst.front()));
      if (kept) {
        const Patch& patch = chart.patches[value.patch];
        worst.push_back({job.client, job.number, sensor + 1, patch.id, patch.location, patch.lab,
                         value.lab, delta->deltaE, labDifference(patch.lab, value.lab), order});
        std::push_heap(worst.begin(), worst.end(), worse);
        // The heap holds one patch too many for a moment. pop_heap moves the one that sorts last
        // to the back, where it can be removed.
        if (worst.size() > Limits::kWorstPatches) {
          std::pop_heap(worst.begin(), worst.end(), worse);
          worst.pop_back();
        }
      }
      ++delta;
    }
  }
}

// Needs `jobs` to count this job already, since its index from 0 is taken from that count. Jobs
// join the last place until it holds trendWidth of them, and only then does a new place begin.
void SwatchReport::Content::addTrend(const JobVerification& verification) {
  TrendPlace place;
  place.firstJob = jobs - 1;
  place.jobs = 1;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    place.meanSum[sensor] = verification.sensors[sensor].mean;
    place.peak[sensor] = verification.sensors[sensor].max;
  }
  if (!trend.empty() && trend.back().jobs < trendWidth) {
    trend.back().merge(place);
    return;
  }
  trend.push_back(place);
  if (trend.size() <= Limits::kTrendPlaces) {
    return;
  }
  // Twice as many jobs a place from now on: neighbours merge in pairs.
  std::vector<TrendPlace> merged;
  // With room for 4 places, a fifth job turns five places of one job into places of 2, 2 and 1
  // jobs, and the width becomes 2. The odd place at the end is not yet full, so the sixth job
  // joins it. Merging neighbours keeps the run's order, and the plot covers the whole run at a
  // coarser step.
  for (std::size_t index = 0; index < trend.size(); index += 2) {
    merged.push_back(trend[index]);
    if (index + 1 < trend.size()) {
      merged.back().merge(trend[index + 1]);
    }
  }
  trend = std::move(merged);
  trendWidth *= 2;
}

// Takes the sensor with the largest mean, the lowest-numbered one when means are equal, and
// compares that mean with the job kept so far. Equal means go to the job that comes earlier by
// client and number, so the choice does not depend on the order of the calls. The job and its
// differences are copied only when they replace the kept ones.
void SwatchReport::Content::addSwatches(const RecordedJob& job,
                                        const JobVerification& verification,
                                        const JobDeltas& deltas) {
  int sensor = 0;
  for (int other = 1; other < kSensorCount; ++other) {
    sensor = verification.sensors[other].mean > verification.sensors[sensor].mean ? other : sensor;
  }
  const double mean = verification.sensors[sensor].mean;
  const auto earlier = [&job](const RecordedJob& shown) {
    return std::tie(job.client, job.number) < std::tie(shown.client, shown.number);
  };
  if (!swatches || mean > swatches->mean || (mean == swatches->mean && earlier(swatches->job))) {
    swatches = SwatchJob{job, deltas, mean, sensor + 1};
  }
}

// The same list of names goes into the document's title and the heading. With room for 3 names,
// five charts read "a, b, c and 2 more charts". It also closes the head that write() opened and
// starts the body, so it has to come first.
void SwatchReport::Content::title(std::ostream& out, const ReportFacts& facts) const {
  std::string names;
  for (std::size_t index = 0; index < std::min(charts.size(), Limits::kChartNames); ++index) {
    names += (index == 0 ? "" : ", ") + escaped(charts[index]);
  }
  if (charts.size() > Limits::kChartNames) {
    names += " and " + std::to_string(charts.size() - Limits::kChartNames) + " more charts";
  }
  if (charts.empty()) {
    names = "no job played from a chart";
  }
  out << "<title>zelk-host verification report: " << names << "</title><style>" << style()
      << "</style></head><body><h1>Verification report: " << names
      << "</h1><p class=\"facts\">Run started " << escaped(facts.date) << " &middot; zelk-host "
      << escaped(facts.hostVersion) << " &middot; module "
      << (facts.moduleVersion.empty() ? "version unknown (its file carries none)"
                                      : escaped(facts.moduleVersion))
      << " &middot; " << formulaName(options.formula) << ", tolerance "
      << twoDecimals(options.tolerance) << " &middot; " << jobs << (jobs == 1 ? " job" : " jobs")
      << "</p>";
}

// The colour follows the failures counted from the jobs, while the head is the first line of the
// verdict text in `facts`. An empty verdict means that no limit was given and gets the neutral
// colour, whatever was counted.
void SwatchReport::Content::verdict(std::ostream& out, const ReportFacts& facts) const {
  const char* kind = facts.verdict.empty() ? "none" : failures == 0 ? "pass" : "fail";
  const std::string head = facts.verdict.empty() ? "No verdict: no limit was given"
                                                 : escaped(lines(facts.verdict).front());
  out << "<div class=\"verdict " << kind
      << "\" style=\"height:" << px(verdictHeight(failureLineCount())) << "\"><div class=\"head\">"
      << head << "</div>";
  for (const std::string& line : failureLines) {
    out << "<div>" << escaped(line) << "</div>";
  }
  if (failures > failureLines.size()) {
    out << "<div>and " << failures - failureLines.size()
        << " more failures; --verify lists every one</div>";
  }
  out << "</div>";
}

// Prints a header and one row per view; ReportLayout::summaryBottom depends on that number of
// rows. The mean is taken over all patches of the run, so it can differ from an average of the
// jobs' means.
void SwatchReport::Content::summary(std::ostream& out) const {
  out << "<table class=\"summary\"><tr><th class=\"name\"></th><th>jobs</th><th>patches</th>"
         "<th>mean</th><th>largest job mean</th><th class=\"name\">in</th><th>peak</th>"
         "<th class=\"name\">at</th><th>p95 (largest)</th><th>over "
      << twoDecimals(options.tolerance) << "</th></tr>";
  for (int view = 0; view < kViews; ++view) {
    const RunFigures& run = figures[view];
    out << "<tr><td class=\"name\">" << viewName(view) << "</td><td>" << run.jobs << "</td><td>"
        << run.patches << "</td><td>" << twoDecimals(run.mean()) << "</td><td>"
        << twoDecimals(run.largestMean) << "</td><td class=\"name\">"
        << placeText(run.largestMeanAt) << "</td><td>" << twoDecimals(run.peak)
        << "</td><td class=\"name\">" << placeText(run.peakAt) << "</td><td>"
        << twoDecimals(run.p95) << "</td><td>" << run.over << "</td></tr>";
  }
  out << "</table>";
}

// The heap is only partly ordered, so a copy is sorted for printing and the report itself stays as
// it was. Shape counts one row per kept patch, as is printed here.
void SwatchReport::Content::worstTable(std::ostream& out) const {
  std::vector<WorstPatch> sorted = worst;
  std::sort(sorted.begin(), sorted.end(), worse);
  const std::string symbol = escaped(deltaESymbol(options.formula));
  out << "<h2>The " << sorted.size() << " worst patches, of any sensor against the chart</h2>"
      << "<table class=\"worst\"><tr><th></th><th class=\"name\">client, job</th><th>sensor</th>"
         "<th class=\"name\">SAMPLE_ID</th><th class=\"name\">SAMPLE_LOC</th><th>reference "
         "L*</th><th>a*</th><th>b*</th><th>measured L*</th><th>a*</th><th>b*</th><th>"
      << symbol << "</th><th>&Delta;L*</th><th>&Delta;C*</th><th>&Delta;H*</th><th></th></tr>";
  for (std::size_t index = 0; index < sorted.size(); ++index) {
    const WorstPatch& patch = sorted[index];
    out << "<tr><td>" << index + 1 << "</td><td class=\"name\">" << jobName(patch.client, patch.job)
        << "</td><td>" << patch.sensor << "</td><td class=\"name\">" << escaped(patch.id)
        << "</td><td class=\"name\">" << escaped(patch.location) << "</td>"
        << labText(patch.reference) << labText(patch.measured) << "<td>"
        << twoDecimals(patch.deltaE) << "</td><td>" << twoDecimals(patch.difference.lightness)
        << "</td><td>" << twoDecimals(patch.difference.chroma) << "</td><td>"
        << twoDecimals(patch.difference.hue) << "</td><td>" << chip(srgb.convert(patch.reference))
        << chip(srgb.convert(patch.measured)) << "</td></tr>";
  }
  out << "</table>";
}

// Draws the report's first chart over the earlier runs, with this run last. Trends of another
// chart or another formula are left out because their figures are not comparable, and the check of
// the sensor's range guards the index into the plot's sensors.
TrendPlot SwatchReport::Content::runPlot(const ReportFacts& facts) const {
  std::vector<const history::SensorTrend*> chosen;
  std::vector<std::int64_t> runs;
  for (const history::SensorTrend& trend : facts.earlierRuns) {
    if (!charts.empty() && trend.chart == charts.front() &&
        trend.deltaE == optionName(options.formula) && trend.sensor >= 1 &&
        trend.sensor <= kSensorCount) {
      chosen.push_back(&trend);
      for (const history::TrendPoint& point : trend.runs) {
        runs.push_back(point.run);
      }
    }
  }
  // The sensors may have been recorded in different runs, so the axis is the union of their run
  // numbers, each once and ascending. One place is held back for this run: with room for 30 places
  // and 40 earlier runs, the oldest 11 are dropped and 29 remain.
  std::sort(runs.begin(), runs.end());
  runs.erase(std::unique(runs.begin(), runs.end()), runs.end());
  if (runs.size() >= Limits::kTrendRuns) {
    runs.erase(runs.begin(), runs.end() - (Limits::kTrendRuns - 1));
  }
  TrendPlot plot;
  plot.title = "Mean and peak per run of " + (charts.empty() ? std::string() : charts.front());
  plot.axis = "run (this run last)";
  for (const std::int64_t run : runs) {
    plot.labels.push_back(std::to_string(run));
  }
  for (const history::SensorTrend* trend : chosen) {
    for (const history::TrendPoint& point : trend->runs) {
      // A point's place is the index of its run on the shared axis, so the sensors stay aligned
      // where one of them lacks a run. Points of runs that were dropped above are not found and
      // are left out.
      const auto found = std::lower_bound(runs.begin(), runs.end(), point.run);
      if (found != runs.end() && *found == point.run) {
        plot.sensors[trend->sensor - 1].push_back(
            {static_cast<std::size_t>(found - runs.begin()), point.mean, point.max});
      }
    }
  }
  plot.labels.push_back("this");
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    const ChartFigures& chart = firstChart[sensor];
    auto& points = plot.sensors[sensor];
    // Sorted before this run's point is added. That point's place, runs.size(), is the index of
    // the label "this", so it is always the last.
    std::sort(points.begin(), points.end(),
              [](const auto& first, const auto& second) { return first.place < second.place; });
    points.push_back({runs.size(),
                      chart.patches == 0 ? 0.0 : chart.sum / static_cast<double>(chart.patches),
                      chart.max});
  }
  return plot;
}

void SwatchReport::Content::trends(std::ostream& out, const ReportFacts& facts) const {
  TrendPlot plot;
  plot.title = "Mean and peak per job";
  plot.axis = trendWidth == 1 ? "job (in run order)"
                              : "jobs (in run order, " + std::to_string(trendWidth) +
                                    " a place: mean of the means, largest peak)";
  for (const TrendPlace& place : trend) {
    // Labels count jobs from 1: a place that starts at index 4 and holds 4 jobs reads "5-8". Its
    // mean is the plain average of the jobs' means, without weighting by patches, while its peak
    // is the largest of theirs.
    plot.labels.push_back(place.jobs == 1 ? std::to_string(place.firstJob + 1)
                                          : std::to_string(place.firstJob + 1) + "-" +
                                                std::to_string(place.firstJob + place.jobs));
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      plot.sensors[sensor].push_back({plot.labels.size() - 1,
                                      place.meanSum[sensor] / static_cast<double>(place.jobs),
                                      place.peak[sensor]});
    }
  }
  out << "<h2>Trend: each sensor's mean (solid) and peak (dashed) "
      << escaped(formulaName(options.formula)) << " per job"
      << (facts.history ? " and per run" : "")
      << (facts.historyProblem.empty()
              ? ""
              : "; the run history could not be read: " + escaped(facts.historyProblem))
      << "</h2>" << trendSvg(plot);
  // The second plot depends on the same flag that shape() passes on as runTrend, so the space
  // reserved for it matches what is printed.
  if (facts.history) {
    out << trendSvg(runPlot(facts));
  }
}

// `sensor` counts from 1, and a job must have been chosen for the swatches. Each patch of the grid
// gets a cell, measured or not: one without a value shows white beside its reference and the words
// "not measured", and its difference stays 0 so that it does not count as above the tolerance. A
// star after the name marks a clipped colour.
void SwatchReport::Content::sensorView(std::ostream& out,
                                       const SwatchGrid& grid,
                                       int sensor) const {
  const RecordedJob& job = swatches->job;
  const Chart& chart = *job.chart;
  const std::size_t count = grid.cells.size();
  const std::vector<const LabValue*> values = byPatch(job.sensors[sensor - 1], count);
  std::vector<double> deltas(count, 0.0);
  for (const PatchDelta& delta : swatches->deltas.sensors[sensor - 1]) {
    if (delta.patch < count) {
      deltas[delta.patch] = delta.deltaE;
    }
  }
  const std::vector<int> tops = blockTops(grid);
  for (std::size_t index = 0; index < count; ++index) {
    const SrgbColour reference = srgb.convert(chart.patches[index].lab);
    const bool wasMeasured = values[index] != nullptr;
    const SrgbColour colour =
        wasMeasured ? srgb.convert(*values[index]) : SrgbColour{255, 255, 255};
    const Layout::Point corner = cellCorner(grid, tops, index);
    out << "<div class=\"patch" << (deltas[index] > options.tolerance ? " over" : "")
        << "\" style=\"left:" << px(corner.x) << ";top:" << px(corner.y) << "\">"
        << block(reference, 0, kHalfWidth, "reference")
        << "<div class=\"divider\" style=\"left:" << px(kHalfWidth) << "\"></div>"
        << block(colour, kHalfWidth + Layout::kDividerWidth, kHalfWidth, "measured")
        << "<div class=\"label\">" << cellName(chart, grid, index)
        << (reference.clipped || colour.clipped ? "*" : "") << "<br>"
        << (wasMeasured ? "&Delta;E " + twoDecimals(deltas[index]) : "not measured")
        << "</div></div>";
  }
}

// Draws cells only for patches that have an agreement figure, and relies on every sensor having a
// value for each of these, since it reads all of them without a check. The cell is split into one
// strip per sensor in whole pixels, so a width that does not divide evenly leaves a few pixels
// free at the right.
void SwatchReport::Content::agreementView(std::ostream& out, const SwatchGrid& grid) const {
  const RecordedJob& job = swatches->job;
  std::array<std::vector<const LabValue*>, kSensorCount> values;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    values[sensor] = byPatch(job.sensors[sensor], grid.cells.size());
  }
  const std::vector<int> tops = blockTops(grid);
  const int strip = Layout::kCellWidth / kSensorCount;
  for (const PatchDelta& delta : swatches->deltas.agreement) {
    if (delta.patch >= grid.cells.size()) {
      continue;
    }
    const Layout::Point corner = cellCorner(grid, tops, delta.patch);
    out << "<div class=\"patch" << (delta.deltaE > options.tolerance ? " over" : "")
        << "\" style=\"left:" << px(corner.x) << ";top:" << px(corner.y) << "\">";
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      out << block(srgb.convert(*values[sensor][delta.patch]), sensor * strip, strip, "measured");
    }
    out << "<div class=\"label\">" << cellName(*job.chart, grid, delta.patch) << "<br>&Delta;E "
        << twoDecimals(delta.deltaE) << "</div></div>";
  }
}

void SwatchReport::Content::swatchViews(std::ostream& out) const {
  out << "<div class=\"swatches\">";
  if (!swatches) {
    out << "<h2>No job was played from a chart: there are no swatches</h2></div>";
    return;
  }
  const RecordedJob& job = swatches->job;
  const std::size_t patches = job.chart->patches.size();
  // Only the first patches up to the limit are laid out. The views take their number of patches
  // from this grid, so a huge chart is cut in the same way in each of them.
  const SwatchGrid grid =
      swatchGrid(job.chart->patches, std::min(patches, Limits::kPatchesPerView), Layout::kColumns);
  out << "<h2>Swatches of " << jobName(job.client, job.number)
      << ", the job with the largest mean (sensor " << swatches->sensor << ", "
      << twoDecimals(swatches->mean) << ")"
      << (grid.byLocation ? ", laid out by SAMPLE_LOC" : ", in chart order")
      << (patches > Limits::kPatchesPerView
              ? " (the first " + std::to_string(Limits::kPatchesPerView) + " of " +
                    std::to_string(patches) + " patches)"
              : "")
      << "</h2>";
  // Begins with the quote that ends the class attribute opened below. The size has to be set
  // explicitly, because cells positioned absolutely give their container no height and the next
  // view would otherwise be drawn over this one.
  const std::string size =
      "\" style=\"width:" + px(viewWidth(grid)) + ";height:" + px(viewHeight(grid)) + "\">";
  for (int view = 1; view <= kViews; ++view) {
    out << "<div class=\"viewhead\">"
        << (view <= kSensorCount
                ? "Sensor " + std::to_string(view) + ": reference | measured"
                : std::string("Agreement: sensors 1 to 4 and the largest difference between two"))
        << "</div><div class=\"view" << size;
    const std::vector<int> tops = blockTops(grid);
    // Page headings appear only with more than one block, the same condition under which blockTops
    // leaves room for them above each block.
    for (std::size_t index = 0; grid.blocks.size() > 1 && index < grid.blocks.size(); ++index) {
      out << "<div class=\"page\" style=\"position:absolute;top:"
          << px(tops[index] - kBlockHeadingHeight) << "\">page "
          << (grid.blocks[index].page.empty() ? "1" : escaped(grid.blocks[index].page)) << "</div>";
    }
    if (view <= kSensorCount) {
      sensorView(out, grid, view);
    } else {
      agreementView(out, grid);
    }
    out << "</div>";
    // Once the stream has failed nothing more can be written, so the remaining views are not
    // computed.
    if (!out) {
      break;
    }
  }
  out << "</div>";
}

// Each job takes one row per view. The rows stop at the cap or when the stream fails, and the
// closing sentence is printed when more jobs were added than the table kept.
void SwatchReport::Content::jobTable(std::ostream& out) const {
  out << "<h2>Jobs</h2><table class=\"jobs\"><tr><th class=\"name\">client, job</th>"
         "<th class=\"name\"></th><th>patches</th><th>mean</th><th>max</th><th "
         "class=\"name\">max at</th><th>p95</th><th>over "
      << twoDecimals(options.tolerance) << "</th></tr>";
  for (const JobRow& row : rows) {
    for (int view = 0; view < kViews && out; ++view) {
      const Statistics& figures = row.figures[view];
      out << "<tr><td class=\"name\">" << jobName(row.client, row.job) << "</td><td class=\"name\">"
          << viewName(view) << "</td><td>" << figures.patches << "</td><td>"
          << twoDecimals(figures.mean) << "</td><td>" << twoDecimals(figures.max)
          << "</td><td class=\"name\">" << escaped(row.worst[view]) << "</td><td>"
          << twoDecimals(figures.p95) << "</td><td>" << figures.over << "</td></tr>";
    }
  }
  out << "</table>";
  if (jobs > rows.size()) {
    out << "<p>The table shows the first " << rows.size() << " of " << jobs
        << " jobs; the summary at the top covers all of them, and --verify lists every one.</p>";
  }
}

SwatchReport::SwatchReport(const VerifyOptions& options) : mContent(std::make_unique<Content>()) {
  mContent->options = options;
}

// Defined here because destroying the unique_ptr needs the complete type of Content, which the
// header does not have.
SwatchReport::~SwatchReport() = default;

void SwatchReport::add(const JobVerification& verification, const JobDeltas& deltas) {
  addValues(verification, deltas);
  addFigures(verification);
}

// Takes the part that needs single values and their differences. Its ties are broken by the place
// in the run, so jobs may come in any order.
void SwatchReport::addValues(const JobVerification& verification, const JobDeltas& deltas) {
  mContent->addWorst(*verification.job, deltas);
  mContent->addSwatches(*verification.job, verification, deltas);
}

// Takes the part that needs only a job's figures. Here the order of the calls matters: it decides
// which chart is the report's first, the order of the trend, which job is named among equal ones,
// and which failures and rows are kept before the caps are reached. The count of jobs goes up
// first, as addTrend derives the job's index from it.
void SwatchReport::addFigures(const JobVerification& verification) {
  Content& content = *mContent;
  const RecordedJob& job = *verification.job;
  ++content.jobs;
  content.addChart(job, verification);
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    content.figures[sensor].add(job, verification.sensors[sensor]);
  }
  content.figures[kSensorCount].add(job, verification.agreement);
  content.addTrend(verification);
  // Each line of the failure text counts as one failure. All are counted, but only the first ones
  // up to the cap are kept, and the verdict prints the difference.
  for (std::string& line : lines(failureText(verification, content.options))) {
    if (content.failureLines.size() < Limits::kFailureLines) {
      content.failureLines.push_back(std::move(line));
    }
    ++content.failures;
  }
  if (content.rows.size() < Limits::kTableJobs) {
    JobRow row{job.client, job.number, {}, {}};
    for (int view = 0; view < kViews; ++view) {
      row.figures[view] = view < kSensorCount ? verification.sensors[view] : verification.agreement;
      row.worst[view] = worstPatch(job, row.figures[view]);
    }
    content.rows.push_back(std::move(row));
  }
}

// Describes the page that write() gives for the same `facts`, so it must be taken after the last
// job was added; a later one can add a failure line or a worst patch and move what lies below.
ReportLayout::Shape SwatchReport::shape(const ReportFacts& facts) const {
  return {mContent->failureLineCount(), mContent->worst.size(), facts.history};
}

// The order of the sections is part of the layout, since swatchesTop adds up the heights of those
// before the swatches. The table of jobs comes after the views, so its length does not move them.
// Errors are left in the stream's state for the caller to check.
void SwatchReport::write(std::ostream& out, const ReportFacts& facts) const {
  const Content& content = *mContent;
  out << "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">";
  content.title(out, facts);
  content.verdict(out, facts);
  content.summary(out);
  content.worstTable(out);
  content.trends(out, facts);
  content.swatchViews(out);
  content.jobTable(out);
  out << "<p>" << formulaName(content.options.formula)
      << "; mean over all patches; p95: nearest rank; &Delta;H*: signed; * a colour outside sRGB, "
         "clipped; outlined: above the tolerance.</p></body></html>\n";
}

}  // namespace zelk::host::colour
