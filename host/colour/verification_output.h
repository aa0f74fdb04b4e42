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
// agreement event; when it was compared with an OK job other than itself,
// its four drift events (the figures of its differences from the OK job,
// with "ok_job"); then its patch events, sensor by sensor, in the order
// the sensor measured the patches (the chart's), each with the patch's
// number in the chart (from 1), SAMPLE_ID, SAMPLE_LOC where the chart has
// it, the difference by the formula and ΔL*, ΔC*, ΔH*; text that is not
// UTF-8 has its bad bytes replaced (U+FFFD). `deltas` are the job's
// (jobDeltas by `options.formula`).
std::string verificationJsonl(const JobVerification& verification,
                              const JobDeltas& deltas,
                              const VerifyOptions& options);

// Per client whose jobs were compared with its OK job, the trend: for each
// job from the OK job on, each sensor's mean and peak difference from the
// same sensor in the OK job, a job of another chart said to be not
// compared; whole lines as verificationText's. `verifications` are in
// verifyJobs's order, by client and then job; nothing for a client none of
// whose jobs but the OK job itself was compared.
std::string driftText(const std::vector<JobVerification>& verifications,
                      const VerifyOptions& options);

// The job's failed criteria, a line each: "FAIL client-1 job 1 sensor 2:
// mean ΔE00 1.30 > 0.50 (worst patch D03, 3.83)", "FAIL client-1 job 1:
// agreement peak ΔE00 ..." for the agreement; names escaped.
std::string failureText(const JobVerification& verification, const VerifyOptions& options);

// With --ok-job, a failure line for each client that has jobs played from a
// chart but none numbered as the option says: "FAIL client-2: no job 3
// played from a chart to compare its jobs with (--ok-job 3)".
std::string okJobFailureText(const std::vector<JobVerification>& verifications,
                             const VerifyOptions& options);

// The run's verdict line: "PASS: 8 criteria met in 1 job" or "FAIL: 2 of 8
// criteria failed, in 1 of 1 job", with the tolerance set's name after the
// verdict when it has one, how many criteria were not judged (a chart
// without a patch of their group) when some were not, and how many clients
// lack the --ok-job job when some do (which fails the verdict).
std::string verdictText(const std::vector<JobVerification>& verifications,
                        const VerifyOptions& options);

// The run's verdict as one JSON Lines event, {"event": "verdict", "pass":
// false, "criteria": 8, "unjudged": 0, "jobs": 1, "failures": [{"client",
// "job", "sensor" (null for the agreement), "criterion", "formula",
// "limit", "value", "patch", "patch_delta_e"}, ...]}, written to `out` a
// failure at a time; a client without the --ok-job job is a failure of the
// criterion "ok job" with that job's number and every other field null.
void writeVerdictJsonl(std::ostream& out,
                       const std::vector<JobVerification>& verifications,
                       const VerifyOptions& options);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_VERIFICATION_OUTPUT_H_
