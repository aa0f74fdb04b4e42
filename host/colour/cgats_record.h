// Writing recorded jobs as CGATS.17 files (sheet type CTI3, fields SAMPLE_ID
// LAB_L LAB_A LAB_B, two decimals) with Little CMS, one file per client, job
// and sensor: DIR/<client>/job-<n>-sensor-<s>.ti3.
#ifndef ZELK_HOST_COLOUR_CGATS_RECORD_H_
#define ZELK_HOST_COLOUR_CGATS_RECORD_H_

#include <filesystem>
#include <string>
#include <vector>

#include "host/colour/recorder.h"

namespace zelk::host::colour {

// The file of sensor `sensor` (1 to 4) of `job` under `folder`; a client
// name that is no plain folder name (a '/', "..") has those characters
// replaced by '_'.
std::filesystem::path recordPath(const std::filesystem::path& folder,
                                 const RecordedJob& job,
                                 int sensor);

// Writes every sensor of every job under `folder`, creating folders as
// needed; `created` fills the CREATED keyword. The header also says how many
// invalid measurements were skipped (keyword SKIPPED_MEASUREMENTS). Returns
// the problems (a folder or file that could not be written); empty when all
// went well.
std::vector<std::string> writeRecords(const std::filesystem::path& folder,
                                      const std::vector<RecordedJob>& jobs,
                                      const std::string& created);

// The time now as the CREATED keyword shows it, "2026-12-24T03:31:53Z".
std::string creationTime();

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CGATS_RECORD_H_
