// Writing the colour workflow's files (records, the report) so that no file
// is left half written under its name and no output of a run replaces
// another: each file goes to a temporary name beside its own, every write
// and the close checked, and is renamed once whole.
#ifndef ZELK_HOST_COLOUR_OUTPUT_FILES_H_
#define ZELK_HOST_COLOUR_OUTPUT_FILES_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <string_view>
#include <utility>

#include "host/status.h"

namespace zelk::host::colour {

// The files that one run writes. write() makes one file whole or not at
// all; a file that another write of the same run made (the report named as
// a record, two names that one file system takes for one) is refused, and
// so is a name that is a folder. A file of an earlier run is replaced.
// Used on the program's main thread once the run is over; owned by the
// colour workflow.
class OutputFiles {
 public:
  // Writes `file`: `fill` writes its text into the stream given, which goes
  // to a temporary file in the same folder; once `fill` returns, the
  // temporary file is closed and renamed to `file`. The error says why the
  // file could not be written ("cannot write out/r.html: No space left on
  // device"); then nothing is left under either name. `fill`'s own failure
  // is the status that it returns.
  Status write(const std::filesystem::path& file, const std::function<Status(std::ostream&)>& fill);

  // The same for a text that is already whole.
  Status write(const std::filesystem::path& file, std::string_view text);

 private:
  // A file as the system knows it, whatever name leads to it.
  using FileId = std::pair<std::uint64_t, std::uint64_t>;  // device, inode

  Status commit(const std::filesystem::path& temporary, const std::filesystem::path& file);

  std::set<FileId> mWritten;
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_OUTPUT_FILES_H_
