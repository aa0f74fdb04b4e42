// Writing recorded jobs as CGATS.17 files that colour tools take as they
// are, with Little CMS, one file per client, job and sensor:
// DIR/<client folder>/job-<n>-sensor-<s>.ti3. Sheet type CTI3; the fields
// SAMPLE_ID, the chart's SAMPLE_LOC and device values (CMYK_C to CMYK_K or
// RGB_R to RGB_B) where it has them, and the measured LAB_L LAB_A LAB_B
// (two decimals); the keywords DEVICE_CLASS "OUTPUT", COLOR_REP ("CMYK_LAB",
// "RGB_LAB", "LAB") and the conditions of the values, WEIGHTING_FUNCTION
// "ILLUMINANT,D50" and "OBSERVER,2 degree".
#ifndef ZELK_HOST_COLOUR_CGATS_RECORD_H_
#define ZELK_HOST_COLOUR_CGATS_RECORD_H_

#include <cstddef>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "host/colour/output_files.h"
#include "host/colour/recorder.h"

namespace zelk::host::colour {

// The longest client folder name, in bytes.
inline constexpr std::size_t kLongestFolderName = 200;

// The folder of a client's records: its name with every byte other than
// the letters A-Z and a-z, the digits, '.', '-' and '_' written as %XX
// (upper-case hex), and every dot too in a name of dots alone, so that
// every name has a folder of its own, no name reaches outside the record
// folder, and the name is read back from the folder by undoing the %XX.
// A folder name that would be longer than kLongestFolderName is cut at an
// escape and ends in '~' and sixteen hex digits of a hash of the whole
// name (the records' DESCRIPTOR says the name).
std::string clientFolderName(std::string_view client);

// The file of sensor `sensor` (1 to 4) of `job` under `folder`.
std::filesystem::path recordPath(const std::filesystem::path& folder,
                                 const RecordedJob& job,
                                 int sensor);

// Writes the records of one job after another under one folder, each
// client's folder checked (made, and refused when it is a symbolic link)
// once, at its first job. Used by one thread at a time; owned by whoever
// writes the records, and must not outlive the `files` it writes through.
class RecordWriter {
 public:
  // `created` fills the CREATED keyword of every record.
  RecordWriter(std::filesystem::path folder, std::string created, OutputFiles& files);

  // The text of each sensor's record of `job` (recordText); any thread may
  // make them, while another writes.
  using Texts = std::vector<Result<std::string>>;  // sensor 1 first
  Texts texts(const RecordedJob& job) const;

  // Writes every sensor of `job`, as writeRecords does; the problems.
  std::vector<std::string> write(const RecordedJob& job);
  // The same with the texts made before.
  std::vector<std::string> write(const RecordedJob& job, const Texts& texts);

 private:
  std::filesystem::path mFolder;
  std::string mCreated;
  OutputFiles& mFiles;
  std::map<std::string, Status> mClientFolders;  // each client's folder, as checked
};

// Writes every sensor of every job under `folder` through `files`, creating
// folders as needed; `created` fills the CREATED keyword. The header also
// says how many invalid measurements were skipped (keyword
// SKIPPED_MEASUREMENTS). A client folder that is a symbolic link is not
// written through. Returns the problems (a folder or file that could not be
// written, and why); empty when all went well.
std::vector<std::string> writeRecords(const std::filesystem::path& folder,
                                      const std::vector<RecordedJob>& jobs,
                                      const std::string& created,
                                      OutputFiles& files);

// The text of the record of sensor `sensor` of `job`, as writeRecords
// writes it; the error names the SAMPLE_ID that the format cannot hold.
Result<std::string> recordText(const RecordedJob& job, int sensor, const std::string& created);

// The time now as the CREATED keyword shows it, "2026-12-24T03:31:53Z".
std::string creationTime();

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CGATS_RECORD_H_
