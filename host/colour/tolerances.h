// Reading a tolerance set from its JSON file (docs/tolerances.md): a name,
// the colour difference its limits are in, and criteria per sensor and patch
// group with limits on the mean, peak and 95th percentile, and on the
// sensors' agreement.
#ifndef ZELK_HOST_COLOUR_TOLERANCES_H_
#define ZELK_HOST_COLOUR_TOLERANCES_H_

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "host/colour/delta_e.h"
#include "host/colour/verdict.h"
#include "host/status.h"

namespace zelk::host::colour {

// The longest tolerance file read: far more than any set of criteria.
inline constexpr std::size_t kLongestToleranceFile = 1024 * 1024;

// A tolerance set as its file gives it; a value.
struct ToleranceSet {
  Tolerances tolerances;
  // The colour difference the file's limits are in, when it says.
  std::optional<DeltaE> formula;
};

// The set that the JSON text `text` holds. The error names the place
// and what is wrong ("criteria[1].group: must be one of all, paper white,
// solids, greys"): text that is not JSON, a key that is not known, a value
// of the wrong kind, a limit that is not a finite number of at least 0, a
// criterion without a limit, no criterion at all.
Result<ToleranceSet> parseToleranceSet(std::string_view text);

// The set that `file` holds; errors begin with `name`.
Result<ToleranceSet> readToleranceSet(const std::filesystem::path& file, const std::string& name);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_TOLERANCES_H_
