// Showing outside text (client names, file names, keys, trace messages) on a
// line of the host's own output without letting it break or forge lines.
#ifndef ZELK_HOST_CONTROL_ESCAPE_H_
#define ZELK_HOST_CONTROL_ESCAPE_H_

#include <string>
#include <string_view>

namespace zelk::host {

// `text` with every control character (C0, DEL and C1) and the backslash
// written as an escape (\n, \t, \xHH, \\), so that outside text cannot break
// or forge lines of the text output, and a NUL cannot cut a message short.
// Other bytes, those of invalid UTF-8 too, are kept as they are.
std::string escapeControlCharacters(std::string_view text);

}  // namespace zelk::host

#endif  // ZELK_HOST_CONTROL_ESCAPE_H_
