// The swatch report: one self-contained HTML page (no script, no font, no
// network) showing, for the first verified jobs, each sensor's patches split
// into reference and measured halves and an agreement view of the four
// sensors; then the verification table, and a summary of the jobs beyond
// it. Written to a stream as it is made: its memory does not grow with the
// number of jobs, and its size is bounded by the limits below.
#ifndef ZELK_HOST_COLOUR_REPORT_H_
#define ZELK_HOST_COLOUR_REPORT_H_

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "host/colour/verification.h"

namespace zelk::host::colour {

// How much the page shows: the patches of the first kDetailedJobs jobs, at
// most kPatchesPerView of each view (in chart order), and the table's rows
// of the first kTableJobs jobs; the jobs beyond are summarised (how many,
// the largest mean and maximum, and where), and --verify lists them all.
struct ReportLimits {
  static constexpr std::size_t kDetailedJobs = 10;
  static constexpr std::size_t kPatchesPerView = 1200;
  static constexpr std::size_t kTableJobs = 1000;
};

// The page's geometry in CSS pixels. Every heading has a fixed height and
// the table comes last, so a patch's place depends on nothing but these.
struct ReportLayout {
  static constexpr int kPadding = 8;
  static constexpr int kTitleHeight = 40;
  static constexpr int kHeadingHeight = 32;
  static constexpr int kColumns = 12;
  static constexpr int kCellWidth = 80;  // reference half, then measured half
  static constexpr int kSwatchHeight = 40;
  static constexpr int kLabelHeight = 28;
  static constexpr int kGap = 8;

  // A place on the page; a value.
  struct Point {
    int x = 0;
    int y = 0;
  };

  // The centre of the reference (or measured) half of patch `patch` (from 0,
  // chart order, below kPatchesPerView) of sensor `sensor` (1 to 4) of the
  // `job`th verified job (from 0, below kDetailedJobs), the jobs having
  // `patchCounts` chart patches each.
  static Point halfCentre(const std::vector<std::size_t>& patchCounts,
                          std::size_t job,
                          int sensor,
                          std::size_t patch,
                          bool measured);
};

// Writes the page for `verifications`, which were verified with `options`,
// to `out`; patches with a difference above the tolerance are outlined,
// colours outside sRGB are clipped and marked. A failed write shows in
// `out`'s state.
void writeSwatchReport(std::ostream& out,
                       const std::vector<JobVerification>& verifications,
                       const VerifyOptions& options);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_REPORT_H_
