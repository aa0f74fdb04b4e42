// Text as CGATS files hold it, written with Little CMS so that Little CMS
// reads back what was written: keyword values that no outside text can end
// early, and data fields quoted as the format allows.
#ifndef ZELK_HOST_COLOUR_CGATS_TEXT_H_
#define ZELK_HOST_COLOUR_CGATS_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::host::colour {

// The longest keyword value that Little CMS reads back whole.
inline constexpr std::size_t kLongestKeywordValue = 1000;

// `text` as the value of a header keyword, which Little CMS writes between
// double quotes and cannot escape: control characters and the backslash as
// escapes (\n, \x00, \\), the double quote as \x22, so that a name can
// neither close the value nor start a line of its own. A value longer than
// kLongestKeywordValue is cut there and ends in "...".
std::string keywordValue(std::string_view text);

// What to hand Little CMS as a string field (SAMPLE_ID) so that it is read
// back as `text`, whatever it looks like (a number such as 007, a tab, a
// '#'): `text` quoted. Nothing when the format cannot hold it: empty, a
// line end or NUL, or both a double quote and a space (Little CMS quotes a
// field with a space itself, with double quotes).
std::optional<std::string> fieldText(std::string_view text);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_CGATS_TEXT_H_
