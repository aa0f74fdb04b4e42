// Showing verification results: a table for people, or JSON objects for
// programs: one per client, job and sensor ("verification"), per client and
// job ("agreement") and per patch and sensor ("patch", with the CIELAB
// differences beside the colour difference), every figure read back as the
// same double. Each job is shown on its own, so that the results of any
// number of jobs are written one job at a time.
#ifndef ZELK_HOST_COLOUR_VERIFICATION_OUTPUT_H_
#define ZELK_HOST_COLOUR_VERIFICATION_OUTPUT_H_

#include <ostream>
#include <string>
#include <vector>

#include "host/colour/verification.h"

namespace zelk::host::colour {

// The job's heading and its table, whole lines whatever the names and
// SAMPLE_IDs hold: their control characters are escaped (\n, \x1b), and a
// long SAMPLE_ID widens its row.
std::string verificationText(const JobVerification& verification, const VerifyOptions& options);

// The job's events, one per line: its four verification events and its
// agreement event, then its patch events, sensor by sensor, in the order
// the sensor measured the patches (the chart's), each with the patch's
// number in the chart (from 1), SAMPLE_ID, SAMPLE_LOC where the chart has
// it, the difference by the formula and ΔL*, ΔC*, ΔH*; text that is not
// UTF-8 has its bad bytes replaced (U+FFFD).
std::string verificationJsonl(const JobVerification& verification, const VerifyOptions& options);

// The job's failed criteria, a line each: "FAIL client-1 job 1 sensor 2:
// mean ΔE00 1.30 > 0.50 (worst patch D03, 3.83)", "FAIL client-1 job 1:
// agreement peak ΔE00 ..." for the agreement; names escaped.
std::string failureText(const JobVerification& verification, const VerifyOptions& options);

// The run's verdict line: "PASS: 8 criteria met in 1 job" or "FAIL: 2 of 8
// criteria failed, in 1 of 1 job", with the tolerance set's name after the
// verdict when it has one, and how many criteria were not judged (a chart
// without a patch of their group) when some were not.
std::string verdictText(const std::vector<JobVerification>& verifications,
                        const VerifyOptions& options);

// The run's verdict as one JSON Lines event, {"event": "verdict", "pass":
// false, "criteria": 8, "unjudged": 0, "jobs": 1, "failures": [{"client",
// "job", "sensor" (null for the agreement), "criterion", "formula",
// "limit", "value", "patch", "patch_delta_e"}, ...]}, written to `out` a
// failure at a time.
void writeVerdictJsonl(std::ostream& out,
                       const std::vector<JobVerification>& verifications,
                       const VerifyOptions& options);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_VERIFICATION_OUTPUT_H_
