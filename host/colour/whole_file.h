// Reading an input file of the colour workflow (a chart, a tolerance set)
// whole, once, with a bound on its size.
#ifndef ZELK_HOST_COLOUR_WHOLE_FILE_H_
#define ZELK_HOST_COLOUR_WHOLE_FILE_H_

#include <cstddef>
#include <filesystem>
#include <string>

#include "host/status.h"

namespace zelk::host::colour {

// The text of `file`, read from its start to its end once, so that a pipe
// or FIFO (--chart <(...), /dev/stdin) serves too. The error names the file
// as `name`: "cannot read c.cie: No such file or directory", "c.cie is
// longer than 67108864 bytes" when it holds more than `longest` bytes.
Result<std::string> readWholeFile(const std::filesystem::path& file,
                                  const std::string& name,
                                  std::size_t longest);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_WHOLE_FILE_H_
