// Steps kept as compact byte records: integers as variable-length numbers,
// L*a*b* values as their 16-bit numbers, byte arrays as their bytes. A
// scenario of many steps then takes less memory than its text.
#ifndef ZELK_HOST_STEP_CODEC_H_
#define ZELK_HOST_STEP_CODEC_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "scenario.h"

namespace zelk::host {

// Appends the record of `step` to `records`.
void appendStepRecord(const Step& step, std::vector<std::uint8_t>& records);

// The step whose record starts at `offset` in `records`, as written by
// appendStepRecord.
Step decodeStepRecord(const std::vector<std::uint8_t>& records, std::size_t offset);

}  // namespace zelk::host

#endif  // ZELK_HOST_STEP_CODEC_H_
