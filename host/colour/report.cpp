#include "host/colour/report.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "host/colour/srgb.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

using Layout = ReportLayout;

// Each job shows the four sensors, then the agreement view.
constexpr int kViewsPerJob = kSensorCount + 1;

constexpr int kCellHeight = Layout::kSwatchHeight + Layout::kLabelHeight;

int viewHeight(std::size_t patches) {
  const int rows = static_cast<int>((patches + Layout::kColumns - 1) / Layout::kColumns);
  return Layout::kHeadingHeight + rows * kCellHeight + (rows - 1) * Layout::kGap + Layout::kGap;
}

std::string escaped(const std::string& text) {
  std::string html;
  for (const char character : text) {
    switch (character) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      case '\'':
        html += "&#39;";
        break;
      default:
        html += character;
    }
  }
  return html;
}

std::string css(const SrgbColour& colour) {
  char text[16];
  std::snprintf(text, sizeof text, "#%02x%02x%02x", colour.red, colour.green, colour.blue);
  return text;
}

std::string style() {
  const auto px = [](int value) { return std::to_string(value) + "px"; };
  return "body{margin:0;padding:" + px(Layout::kPadding) +
         ";background:#fff;color:#000;font:11px/14px sans-serif}"
         "h1{margin:0;height:" +
         px(Layout::kTitleHeight) + ";line-height:" + px(Layout::kTitleHeight) +
         ";font-size:20px;overflow:hidden}"
         "h2{margin:0;height:" +
         px(Layout::kHeadingHeight) + ";line-height:" + px(Layout::kHeadingHeight) +
         ";font-size:14px;overflow:hidden;white-space:nowrap}"
         ".grid{display:grid;grid-template-columns:repeat(" +
         std::to_string(Layout::kColumns) + "," + px(Layout::kCellWidth) +
         ");grid-auto-rows:" + px(kCellHeight) + ";gap:" + px(Layout::kGap) + ";margin:0 0 " +
         px(Layout::kGap) +
         " 0}"
         ".patch{position:relative}"
         ".patch div{position:absolute;top:0;height:" +
         px(Layout::kSwatchHeight) +
         "}"
         ".patch .label{top:" +
         px(Layout::kSwatchHeight) + ";left:0;width:100%;height:" + px(Layout::kLabelHeight) +
         ";text-align:center;overflow:hidden}"
         ".over{outline:3px solid #e00000;outline-offset:1px}"
         "table{border-collapse:collapse;margin-top:8px}"
         "td,th{border:1px solid #999;padding:2px 6px;text-align:right}";
}

// A coloured block of the swatch, `width` wide at `left`; a clipped colour
// gets a title saying so (its label carries a '*').
std::string block(const SrgbColour& colour, int left, int width, const char* what) {
  return "<div style=\"left:" + std::to_string(left) + "px;width:" + std::to_string(width) +
         "px;background:" + css(colour) + "\"" +
         (colour.clipped ? std::string(" title=\"") + what + " outside sRGB, clipped\"" : "") +
         "></div>";
}

std::string cell(const std::string& blocks, const std::string& label, bool over) {
  return std::string("<div class=\"patch") + (over ? " over" : "") + "\">" + blocks +
         "<div class=\"label\">" + label + "</div></div>";
}

using Limits = ReportLimits;

std::size_t shown(std::size_t patches) {
  return std::min(patches, Limits::kPatchesPerView);
}

// What a view's heading adds when it shows only the first of its patches.
std::string cutNote(std::size_t patches) {
  return patches <= Limits::kPatchesPerView
             ? ""
             : " (the first " + std::to_string(Limits::kPatchesPerView) + " of " +
                   std::to_string(patches) + " patches)";
}

std::string jobName(const RecordedJob& job) {
  return escaped(job.client) + ", job " + std::to_string(job.number);
}

// Per chart patch from the first on, the value of `measured` for it; null
// where there is none.
std::vector<const LabValue*> byPatch(const std::vector<RecordedValue>& measured,
                                     std::size_t patches) {
  std::vector<const LabValue*> values(patches, nullptr);
  for (const RecordedValue& value : measured) {
    if (value.patch < patches && values[value.patch] == nullptr) {
      values[value.patch] = &value.lab;
    }
  }
  return values;
}

void sensorView(std::ostream& out,
                const RecordedJob& job,
                int sensor,
                const std::vector<PatchDelta>& sensorDeltas,
                double tolerance,
                const SrgbConverter& srgb) {
  const Chart& chart = *job.chart;
  const std::size_t count = shown(chart.patches.size());
  const std::vector<const LabValue*> measured = byPatch(job.sensors[sensor - 1], count);
  std::vector<double> deltas(count, 0.0);
  for (const PatchDelta& delta : sensorDeltas) {
    if (delta.patch < count) {
      deltas[delta.patch] = delta.deltaE;
    }
  }
  const int half = Layout::kCellWidth / 2;
  out << "<h2>" << jobName(job) << ", sensor " << sensor << ": reference | measured"
      << cutNote(chart.patches.size()) << "</h2><div class=\"grid\">";
  for (std::size_t index = 0; index < count; ++index) {
    const SrgbColour reference = srgb.convert(chart.patches[index].lab);
    const bool wasMeasured = measured[index] != nullptr;
    const SrgbColour colour =
        wasMeasured ? srgb.convert(*measured[index]) : SrgbColour{255, 255, 255};
    const double delta = wasMeasured ? deltas[index] : 0.0;
    const bool clipped = reference.clipped || colour.clipped;
    out << cell(block(reference, 0, half, "reference") + block(colour, half, half, "measured"),
                escaped(chart.patchName(index)) + (clipped ? "*" : "") + "<br>" +
                    (wasMeasured ? "&Delta;E " + twoDecimals(delta) : "not measured"),
                delta > tolerance);
  }
  out << "</div>";
}

void agreementView(std::ostream& out,
                   const RecordedJob& job,
                   const std::vector<PatchDelta>& agreement,
                   double tolerance,
                   const SrgbConverter& srgb) {
  std::array<std::vector<const LabValue*>, kSensorCount> measured;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    measured[sensor] = byPatch(job.sensors[sensor], job.chart->patches.size());
  }
  const int strip = Layout::kCellWidth / kSensorCount;
  out << "<h2>" << jobName(job)
      << ": agreement, sensors 1 to 4 and the largest difference between two"
      << cutNote(agreement.size()) << "</h2><div class=\"grid\">";
  for (std::size_t index = 0; index < shown(agreement.size()); ++index) {
    const PatchDelta& delta = agreement[index];
    std::string strips;
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      strips +=
          block(srgb.convert(*measured[sensor][delta.patch]), sensor * strip, strip, "measured");
    }
    out << cell(
        strips,
        escaped(job.chart->patchName(delta.patch)) + "<br>&Delta;E " + twoDecimals(delta.deltaE),
        delta.deltaE > tolerance);
  }
  out << "</div>";
}

std::string tableRow(const RecordedJob& job, const std::string& view, const Statistics& figures) {
  return "<tr><td>" + jobName(job) + "</td><td>" + view + "</td><td>" +
         std::to_string(figures.patches) + "</td><td>" + twoDecimals(figures.mean) + "</td><td>" +
         twoDecimals(figures.max) + "</td><td>" + escaped(worstPatch(job, figures)) + "</td><td>" +
         twoDecimals(figures.p95) + "</td><td>" + std::to_string(figures.over) + "</td></tr>";
}

void table(std::ostream& out, const std::vector<JobVerification>& verifications, double tolerance) {
  out << "<table><tr><th>client, job</th><th></th><th>patches</th><th>mean</th>"
         "<th>max</th><th>max id</th><th>p95</th><th>over "
      << twoDecimals(tolerance) << "</th></tr>";
  const std::size_t rows = std::min(verifications.size(), Limits::kTableJobs);
  for (std::size_t index = 0; index < rows; ++index) {
    const JobVerification& verification = verifications[index];
    const RecordedJob& job = *verification.job;
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      out << tableRow(job, "sensor " + std::to_string(sensor + 1), verification.sensors[sensor]);
    }
    out << tableRow(job, "agreement", verification.agreement);
  }
  out << "</table>";
}

// The worst of every job, and how many went above the tolerance: what the
// page says of the jobs that its table leaves out.
void summary(std::ostream& out, const std::vector<JobVerification>& verifications) {
  if (verifications.size() <= Limits::kTableJobs) {
    return;
  }
  const JobVerification* worstMean = nullptr;
  const JobVerification* worstMax = nullptr;
  double mean = -1.0;
  double max = -1.0;
  std::size_t over = 0;
  for (const JobVerification& verification : verifications) {
    bool anyOver = false;
    for (const Statistics& sensor : verification.sensors) {
      anyOver = anyOver || sensor.over > 0;
      if (sensor.mean > mean) {
        mean = sensor.mean;
        worstMean = &verification;
      }
      if (sensor.max > max) {
        max = sensor.max;
        worstMax = &verification;
      }
    }
    over += anyOver ? 1 : 0;
  }
  out << "<p>The table shows the first " << Limits::kTableJobs << " of " << verifications.size()
      << " jobs; --verify lists every one. Of all " << verifications.size()
      << " jobs: the largest mean " << twoDecimals(mean) << " (" << jobName(*worstMean->job)
      << "), the largest maximum " << twoDecimals(max) << " (" << jobName(*worstMax->job) << "); "
      << over << " with a sensor's patch above the tolerance.</p>";
}

}  // namespace

ReportLayout::Point ReportLayout::halfCentre(const std::vector<std::size_t>& patchCounts,
                                             std::size_t job,
                                             int sensor,
                                             std::size_t patch,
                                             bool measured) {
  int top = kPadding + kTitleHeight;
  for (std::size_t earlier = 0; earlier < job; ++earlier) {
    top += kViewsPerJob * viewHeight(shown(patchCounts[earlier]));
  }
  top += (sensor - 1) * viewHeight(shown(patchCounts[job]));
  const int column = static_cast<int>(patch % kColumns);
  const int row = static_cast<int>(patch / kColumns);
  const int quarter = kCellWidth / 4;
  return {kPadding + column * (kCellWidth + kGap) + (measured ? 3 * quarter : quarter),
          top + kHeadingHeight + row * (kCellHeight + kGap) + kSwatchHeight / 2};
}

void writeSwatchReport(std::ostream& out,
                       const std::vector<JobVerification>& verifications,
                       const VerifyOptions& options) {
  const double tolerance = options.tolerance;
  const SrgbConverter srgb;
  out << "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>zelk-host "
         "swatch report</title><style>"
      << style() << "</style></head><body><h1>Swatch report</h1>";
  const std::size_t detailed = std::min(verifications.size(), Limits::kDetailedJobs);
  for (std::size_t index = 0; index < detailed && out; ++index) {
    const RecordedJob& job = *verifications[index].job;
    const JobDeltas deltas = jobDeltas(job, options.formula);
    for (int sensor = 1; sensor <= kSensorCount; ++sensor) {
      sensorView(out, job, sensor, deltas.sensors[sensor - 1], tolerance, srgb);
    }
    agreementView(out, job, deltas.agreement, tolerance, srgb);
  }
  table(out, verifications, tolerance);
  summary(out, verifications);
  out << "<p>&Delta;E: " << formulaName(options.formula)
      << (options.formula == DeltaE::k2000 ? " (kL = kC = kH = 1)" : "")
      << "; p95: nearest rank; * a colour outside sRGB, clipped; outlined: above the "
         "tolerance.</p></body></html>\n";
}

}  // namespace zelk::host::colour
