// Text for the report's HTML: any bytes made safe to place in an element's
// content or in a quoted attribute.
#ifndef ZELK_HOST_COLOUR_HTML_TEXT_H_
#define ZELK_HOST_COLOUR_HTML_TEXT_H_

#include <string>
#include <string_view>

namespace zelk::host::colour {

// `text` with & < > " ' written as character references; other bytes as
// they are.
std::string htmlEscaped(std::string_view text);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_HTML_TEXT_H_
