// What verified jobs are held against and what comes of it: limits on the
// mean, the peak (largest) and the 95th percentile difference of a group of
// a chart's patches, per sensor, and on the sensors' agreement; each job's
// failed criteria.
#ifndef ZELK_HOST_COLOUR_VERDICT_H_
#define ZELK_HOST_COLOUR_VERDICT_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/chart.h"
#include "host/scenario.h"

namespace zelk::host::colour {

struct JobDeltas;
struct JobVerification;
struct Statistics;

// The patches of a chart that a criterion looks at. With device values in
// percent, as colour tools write them: paper white has no colorant (CMYK all
// 0, RGB all 100); solids have every device value 0 or 100, at least one
// colorant full (CMYK: the primaries and every overprint; RGB: primaries,
// secondaries and black). Greys are the patches other than paper white whose
// chart value has a chroma C*ab of at most kGreyChroma. A chart without device
// values has neither paper white nor solids.
enum class PatchGroup { kAll, kPaperWhite, kSolids, kGreys };
inline constexpr double kGreyChroma = 3.0;

// "all", "paper white", "solids", "greys".
const char* groupName(PatchGroup group);
std::optional<PatchGroup> groupOfName(std::string_view name);

// Whether patch `patch` of `chart` belongs to `group`.
bool inGroup(const Chart& chart, std::size_t patch, PatchGroup group);

// What a criterion limits: the mean, the peak or the 95th percentile
// (nearest rank) of the differences. "mean", "peak", "p95".
enum class Measure { kMean, kPeak, kP95 };
const char* measureName(Measure measure);

// A limit on a measure of the differences of a group of patches against the
// chart, for each of the sensors it names; or, for `agreement`, on the
// largest difference between two sensors per patch, over the group. A value.
struct Criterion {
  bool agreement = false;
  std::array<bool, kSensorCount> sensors{true, true, true, true};
  PatchGroup group = PatchGroup::kAll;
  Measure measure = Measure::kMean;
  double limit = 0.0;
};

// The criteria of a run, and the name of the set they came from (a
// tolerance file's), empty for the command line's alone. A value.
struct Tolerances {
  std::string name;
  std::vector<Criterion> criteria;
};

// How a criterion is named in verdicts: "mean", "solids p95", "agreement
// peak".
std::string criterionName(const Criterion& criterion);

// A criterion that a job failed: its sensor (none for agreement), the limit,
// the value, and the patch with the largest difference of the group and
// that difference. A value.
struct Failure {
  Criterion criterion;
  std::optional<int> sensor;  // 1 to 4
  double value = 0.0;
  std::uint32_t worstPatch = 0;
  double worstDelta = 0.0;
};

// What a job made of the criteria: how many were held against it (a
// criterion counts once per sensor; one whose group the chart lacks, not at
// all) and those it failed. A value.
struct JobVerdict {
  std::size_t judged = 0;
  std::vector<Failure> failures;
};

// Holds the job of `verification`, whose differences are `deltas`, against
// `tolerances`.
JobVerdict judge(const JobVerification& verification,
                 const JobDeltas& deltas,
                 const Tolerances& tolerances);

// The measure's value of `figures`.
double measureOf(const Statistics& figures, Measure measure);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_VERDICT_H_
