// Steps kept as compact byte records: integers as variable-length numbers,
// L*a*b* values as their 16-bit numbers, byte arrays as their bytes. A
// scenario of many steps then takes less memory than its text.
#ifndef ZELK_HOST_STEP_CODEC_H_
#define ZELK_HOST_STEP_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/scenario.h"

namespace zelk::host {

// Appends the record of `step` to `records`. A chart step's loaded chart is
// appended to `charts` and its record holds its index there.
void appendStepRecord(const Step& step, std::vector<std::uint8_t>& records, ChartPlays& charts);

// The step whose record starts at `offset` in `records`, as written by
// appendStepRecord with `charts`.
Step decodeStepRecord(const std::vector<std::uint8_t>& records,
                      std::size_t offset,
                      const ChartPlays& charts);

}  // namespace zelk::host

#endif  // ZELK_HOST_STEP_CODEC_H_
