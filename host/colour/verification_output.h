// Showing verification results: a table for people, or one JSON object per
// client, job and sensor ("verification") and per client and job
// ("agreement") for programs, every figure read back as the same double.
// Each job is shown on its own, so that the results of any number of jobs
// are written one job at a time.
#ifndef ZELK_HOST_COLOUR_VERIFICATION_OUTPUT_H_
#define ZELK_HOST_COLOUR_VERIFICATION_OUTPUT_H_

#include <string>

#include "host/colour/verification.h"

namespace zelk::host::colour {

// The job's heading and its table, whole lines whatever the names and
// SAMPLE_IDs hold: their control characters are escaped (\n, \x1b), and a
// long SAMPLE_ID widens its row.
std::string verificationText(const JobVerification& verification, double tolerance);

// The job's five events, one per line; text that is not UTF-8 has its bad
// bytes replaced (U+FFFD).
std::string verificationJsonl(const JobVerification& verification);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_VERIFICATION_OUTPUT_H_
