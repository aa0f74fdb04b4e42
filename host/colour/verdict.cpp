/*
 * Holds a job's colour differences against a list of limits and records the limits that were
 * exceeded. judge walks the criteria and hands each matching set of differences, with its figures
 * already summarised, to judgeDeltas, which narrows the set to the criterion's patch group, picks
 * the measure and compares it. Group membership comes from the chart alone, its device values or
 * its Lab values, so it does not depend on what a sensor measured. The name functions supply the
 * words that verdicts print for groups, measures and whole criteria.
 */
#include "host/colour/verdict.h"

#include <algorithm>
#include <iterator>

#include <lcms2.h>

#include "host/colour/verification.h"

namespace zelk::host::colour {
namespace {

// Indexed by the enumerator's value, so the order must follow PatchGroup; groupOfName searches the
// same four entries.
constexpr const char* kGroupNames[] = {"all", "paper white", "solids", "greys"};
constexpr const char* kMeasureNames[] = {"mean", "peak", "p95"};

// The value of a device channel that means no colorant, and full colorant.
double emptyValue(DeviceSpace device) {
  return device == DeviceSpace::kRgb ? 100.0 : 0.0;
}
double fullValue(DeviceSpace device) {
  return device == DeviceSpace::kRgb ? 0.0 : 100.0;
}

bool isPaperWhite(const Chart& chart, std::size_t patch) {
  const std::size_t channels = channelsOf(chart.device);
  // Device values lie patch after patch in one flat sequence: with four channels, patch 3 starts
  // at index 12.
  const auto first = chart.deviceValues.begin() + static_cast<std::ptrdiff_t>(patch * channels);
  return channels != 0 &&
         std::all_of(first, first + static_cast<std::ptrdiff_t>(channels),
                     [&chart](double value) { return value == emptyValue(chart.device); });
}

bool isSolid(const Chart& chart, std::size_t patch) {
  const std::size_t channels = channelsOf(chart.device);
  const auto first = chart.deviceValues.begin() + static_cast<std::ptrdiff_t>(patch * channels);
  const auto last = first + static_cast<std::ptrdiff_t>(channels);
  // Ruling out paper white is what demands at least one full channel, since a patch with every
  // channel empty would pass the test below. The comparison is exact: CMYK 100, 0, 100, 0 is a
  // solid, but a single 50 or 99.9 disqualifies the patch.
  return channels != 0 && !isPaperWhite(chart, patch) &&
         std::all_of(first, last, [&chart](double value) {
           return value == emptyValue(chart.device) || value == fullValue(chart.device);
         });
}

bool isGrey(const Chart& chart, std::size_t patch) {
  const LabValue& value = chart.patches[patch].lab;
  const cmsCIELab lab{value.lightness, value.a, value.b};
  cmsCIELCh lch;
  cmsLab2LCh(&lch, &lab);
  // An a of 2 with a b of 2 has a chroma of about 2.83 and counts as grey; 3 with 1 has about 3.16
  // and does not.
  return lch.C <= kGreyChroma && !isPaperWhite(chart, patch);
}

// The figures of the differences of `group`'s patches; those of all
// patches are `all`. Nothing when the group has no patch.
std::optional<Statistics> groupFigures(const Chart& chart,
                                       const std::vector<PatchDelta>& deltas,
                                       const Statistics& all,
                                       PatchGroup group) {
  if (group == PatchGroup::kAll) {
    return all.patches != 0 ? std::optional(all) : std::nullopt;
  }
  std::vector<PatchDelta> members;
  // The copies keep their chart index, so the maxPatch of the group's figures still names a patch
  // of the chart.
  std::copy_if(deltas.begin(), deltas.end(), std::back_inserter(members),
               [&](const PatchDelta& delta) { return inGroup(chart, delta.patch, group); });
  // The tolerance affects nothing but `over`, which judgeDeltas does not read, so 0 will do here.
  return members.empty() ? std::nullopt : std::optional(summarize(members, 0.0));
}

// Holds one set of differences against `criterion`, as sensor `sensor`'s.
void judgeDeltas(const Chart& chart,
                 const std::vector<PatchDelta>& deltas,
                 const Statistics& all,
                 const Criterion& criterion,
                 std::optional<int> sensor,
                 JobVerdict& verdict) {
  const auto figures = groupFigures(chart, deltas, all, criterion.group);
  if (!figures) {
    return;
  }
  ++verdict.judged;
  const double value = measureOf(*figures, criterion.measure);
  // A value equal to the limit passes.
  if (value > criterion.limit) {
    verdict.failures.push_back({criterion, sensor, value, figures->maxPatch, figures->max});
  }
}

}  // namespace

const char* groupName(PatchGroup group) {
  return kGroupNames[static_cast<int>(group)];
}

std::optional<PatchGroup> groupOfName(std::string_view name) {
  for (int group = 0; group < 4; ++group) {
    if (name == kGroupNames[group]) {
      return static_cast<PatchGroup>(group);
    }
  }
  return std::nullopt;
}

bool inGroup(const Chart& chart, std::size_t patch, PatchGroup group) {
  switch (group) {
    case PatchGroup::kPaperWhite:
      return isPaperWhite(chart, patch);
    case PatchGroup::kSolids:
      return isSolid(chart, patch);
    case PatchGroup::kGreys:
      return isGrey(chart, patch);
    case PatchGroup::kAll:
      break;
  }
  return true;
}

const char* measureName(Measure measure) {
  return kMeasureNames[static_cast<int>(measure)];
}

std::string criterionName(const Criterion& criterion) {
  std::string name = criterion.agreement ? "agreement " : "";
  if (criterion.group != PatchGroup::kAll) {
    name += std::string(groupName(criterion.group)) + " ";
  }
  return name + measureName(criterion.measure);
}

double measureOf(const Statistics& figures, Measure measure) {
  switch (measure) {
    case Measure::kPeak:
      return figures.max;
    case Measure::kP95:
      return figures.p95;
    case Measure::kMean:
      break;
  }
  return figures.mean;
}

JobVerdict judge(const JobVerification& verification,
                 const JobDeltas& deltas,
                 const Tolerances& tolerances) {
  const Chart& chart = *verification.job->chart;
  JobVerdict verdict;
  for (const Criterion& criterion : tolerances.criteria) {
    if (criterion.agreement) {
      judgeDeltas(chart, deltas.agreement, verification.agreement, criterion, std::nullopt,
                  verdict);
      // An agreement criterion is judged once, whatever its `sensors` say.
      continue;
    }
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      if (criterion.sensors[sensor]) {
        judgeDeltas(chart, deltas.sensors[sensor], verification.sensors[sensor], criterion,
                    sensor + 1, verdict);
      }
    }
  }
  return verdict;
}

}  // namespace zelk::host::colour
