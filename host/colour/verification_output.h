// Showing verification results: a table for people, or one JSON object per
// client, job and sensor ("verification") and per client and job
// ("agreement") for programs, every figure read back as the same double.
#ifndef ZELK_HOST_COLOUR_VERIFICATION_OUTPUT_H_
#define ZELK_HOST_COLOUR_VERIFICATION_OUTPUT_H_

#include <string>
#include <vector>

#include "host/colour/verification.h"

namespace zelk::host::colour {

std::string verificationText(const std::vector<JobVerification>& verifications, double tolerance);

std::string verificationJsonl(const std::vector<JobVerification>& verifications);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_VERIFICATION_OUTPUT_H_
