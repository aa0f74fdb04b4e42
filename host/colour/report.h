// The swatch report: one self-contained HTML page (no script, no font, no
// network) showing, for each verified job, each sensor's patches split into
// reference and measured halves, an agreement view of the four sensors, and
// the verification table.
#ifndef ZELK_HOST_COLOUR_REPORT_H_
#define ZELK_HOST_COLOUR_REPORT_H_

#include <string>
#include <vector>

#include "host/colour/verification.h"

namespace zelk::host::colour {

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
  // chart order) of sensor `sensor` (1 to 4) of the `job`th verified job
  // (from 0), the jobs having `patchCounts` chart patches each.
  static Point halfCentre(const std::vector<std::size_t>& patchCounts,
                          std::size_t job,
                          int sensor,
                          std::size_t patch,
                          bool measured);
};

// The page for `verifications`; patches with a difference above `tolerance`
// are outlined, colours outside sRGB are clipped and marked.
std::string swatchReport(const std::vector<JobVerification>& verifications, double tolerance);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_REPORT_H_
