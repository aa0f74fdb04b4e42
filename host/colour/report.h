// The verification report: one self-contained HTML page (no script, no
// font, no network) that leads with the verdict. Its first screen names the
// charts, the date and the versions, shows the verdict with its failures and
// a summary per sensor over the run; then come the worst patches of the run,
// worst first, the trend plots (per job, and per run with a run history),
// the swatches of the run's worst job laid out as the chart lays them out,
// and the table of the jobs. Printable: a print stylesheet keeps the
// colours and keeps swatches and table rows whole on a page.
#ifndef ZELK_HOST_COLOUR_REPORT_H_
#define ZELK_HOST_COLOUR_REPORT_H_

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "host/colour/delta_e.h"
#include "host/colour/history/history_trend.h"
#include "host/colour/swatch_grid.h"
#include "host/colour/verification.h"

namespace zelk::host::colour {

// How much the page holds, whatever the run: the kWorstPatches largest
// differences of any sensor against the chart, the first kFailureLines
// failures (and how many more), at most kPatchesPerView patches of a
// swatch view (in chart order), the table's rows of the first kTableJobs
// jobs, at most kTrendPlaces places on the trend per job (neighbouring jobs
// share a place beyond that), kTrendRuns places on the trend per run (this
// run and the history's last before it) and the names of kChartNames
// charts (and how many more).
struct ReportLimits {
  static constexpr std::size_t kWorstPatches = 25;
  static constexpr std::size_t kFailureLines = 8;
  static constexpr std::size_t kPatchesPerView = 2000;
  static constexpr std::size_t kTableJobs = 1000;
  static constexpr std::size_t kTrendPlaces = 500;
  static constexpr std::size_t kTrendRuns = 100;
  static constexpr std::size_t kChartNames = 3;
};

// The page's geometry in CSS pixels. Everything before the job table has a
// fixed height, so that where a thing is depends on nothing but these and
// the page's shape.
struct ReportLayout {
  static constexpr int kPadding = 8;
  static constexpr int kTitleHeight = 40;
  static constexpr int kFactsHeight = 20;
  static constexpr int kVerdictHeadHeight = 32;
  static constexpr int kLineHeight = 16;
  static constexpr int kRowHeight = 20;
  static constexpr int kHeadingHeight = 32;
  static constexpr int kViewHeadingHeight = 24;
  static constexpr int kGap = 8;
  static constexpr int kSummaryRows = 2 + kSensorCount;  // heading, sensors, agreement
  // A swatch: reference half, divider, measured half; its label below.
  static constexpr int kCellWidth = 56;
  static constexpr int kDividerWidth = 2;
  static constexpr int kSwatchHeight = 32;
  static constexpr int kLabelHeight = 24;
  static constexpr int kCellGap = 4;
  static constexpr int kColumns = 20;  // a row of a chart laid out in chart order

  // A place on the page; a value.
  struct Point {
    int x = 0;
    int y = 0;
  };

  // What the page holds above the swatches; a value.
  struct Shape {
    std::size_t failureLines = 0;  // lines under the verdict, "and N more" included
    std::size_t worstRows = 0;
    bool runTrend = false;  // the trend per run is shown
  };

  // A point of the verdict's box, in its colour.
  static Point verdictPoint();
  // The bottom of the summary table: the end of what the page must show on
  // its first screen.
  static int summaryBottom(const Shape& shape);
  // A point of the summary table's heading row, in its colour.
  static Point summaryHeadingPoint(const Shape& shape);
  // The centre of the reference (or measured) half of the swatch of patch
  // `patch` (its index in `grid`) of sensor `sensor` (1 to 4), the page
  // having `shape`; and the divider's left and right columns' centre row.
  static Point halfCentre(const Shape& shape,
                          const SwatchGrid& grid,
                          int sensor,
                          std::size_t patch,
                          bool measured);
  static Point dividerPoint(const Shape& shape,
                            const SwatchGrid& grid,
                            int sensor,
                            std::size_t patch,
                            bool right);
};

// What the report says of the run as a whole, which the workflow knows; a
// value.
struct ReportFacts {
  std::string date;  // when the run started, ISO 8601 UTC: "2026-12-24T03:31:53Z"
  std::string hostVersion;
  std::string moduleVersion;  // empty when the module's file carries none
  // The verdict line ("FAIL: 2 of 8 criteria failed, in 1 of 1 job"); empty
  // when no limit was given.
  std::string verdict;
  // Whether the run is added to a run history; if so, the runs of the
  // history before this one, and a problem reading it, which says why there
  // are none.
  bool history = false;
  std::vector<history::SensorTrend> earlierRuns;
  std::string historyProblem;
};

// One of the worst patches: where it was measured, the chart's and the
// sensor's values and their differences. A value.
struct WorstPatch {
  std::string client;
  int job = 0;
  int sensor = 0;  // 1 to 4
  std::string id;
  std::string location;
  LabValue reference;
  LabValue measured;
  double deltaE = 0.0;
  LabDifference difference;
  // The patch's place among its job's measured patches; with the client
  // and the job, its place in the run, which breaks ties.
  std::size_t order = 0;
};

// The report of a run, gathered job by job as each is verified and written
// once the run is over. It keeps, whatever the number of jobs, the run's
// figures per sensor, the worst patches, the first failures, the trend's
// bounded places, the table's rows of the first jobs, and a copy of the
// one job whose swatches it shows: the job with the largest mean of a
// sensor (the first of equal ones). Used by one thread at a time; owned by
// the colour workflow.
class SwatchReport {
 public:
  explicit SwatchReport(const VerifyOptions& options);
  ~SwatchReport();
  SwatchReport(const SwatchReport&) = delete;
  SwatchReport& operator=(const SwatchReport&) = delete;

  // Adds the job of `verification`, whose differences are `deltas`, the
  // jobs coming by client, then job number: addValues() and addFigures().
  void add(const JobVerification& verification, const JobDeltas& deltas);

  // What the report takes of the job's measured values and differences:
  // the worst patches and the swatches. The jobs may come in any order.
  void addValues(const JobVerification& verification, const JobDeltas& deltas);

  // What the report takes of the job's figures: the summary, the failures,
  // the trend and the table. The jobs come by client, then job number; the
  // job's measured values are not read, and may be gone.
  void addFigures(const JobVerification& verification);

  // The page's shape for `facts`, as write() lays it out.
  ReportLayout::Shape shape(const ReportFacts& facts) const;

  // Writes the page to `out`; a failed write shows in `out`'s state.
  void write(std::ostream& out, const ReportFacts& facts) const;

 private:
  struct Content;
  std::unique_ptr<Content> mContent;
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_REPORT_H_
