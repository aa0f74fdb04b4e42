// The folder that --record names, kept to one run's records: a folder that
// holds the records of an earlier run is refused, or with --overwrite
// replaced as a whole by the new run's records, which are written beside it
// and swapped in once all are written.
#ifndef ZELK_HOST_COLOUR_RECORD_FOLDER_H_
#define ZELK_HOST_COLOUR_RECORD_FOLDER_H_

#include <filesystem>
#include <optional>
#include <string>

#include "host/status.h"

namespace zelk::host::colour {

// Records are what writeRecords writes: client folders of files named
// job-<n>-sensor-<s>.ti3 (and the temporary files of such a file). Made
// before the run, on the program's main thread, and finished there after
// it; owned by the colour workflow.
class RecordFolder {
 public:
  // Checks `folder` before anything runs. Without `overwrite`, a folder
  // that holds records is refused, saying how to proceed; the run's records
  // then go into the folder itself (missing, empty or holding other files).
  // With `overwrite`, a folder that holds records and nothing else (but
  // `alsoAllowed`, the report that this run writes, when it names a file
  // there) is to be replaced: the records go into a new folder beside it.
  static Result<RecordFolder> prepare(const std::filesystem::path& folder,
                                      bool overwrite,
                                      const std::optional<std::filesystem::path>& alsoAllowed);

  // Where the run writes its records: the folder, or, to replace it, a new
  // folder beside it, made now. The error says why it could not be made.
  Result<std::filesystem::path> begin();

  // `text` with the folder that the records were written into named as the
  // folder the user named, for messages about them.
  std::string shown(std::string text) const;

  // Once the records are written (`written`: all of them): puts a new
  // folder in place of the old one, at once where the file system can swap
  // two folders, and removes the old records; when not all were written,
  // removes the new folder and keeps the old one. The error says what could
  // not be done and where the records are.
  Status finish(bool written);

 private:
  RecordFolder(std::filesystem::path folder, bool replace)
      : mFolder(std::move(folder)), mReplace(replace) {}

  std::filesystem::path mFolder;
  bool mReplace = false;
  std::optional<std::filesystem::path> mStaging;  // the new folder, once made
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_RECORD_FOLDER_H_
