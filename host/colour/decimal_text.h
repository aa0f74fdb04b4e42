// Numbers as the colour workflow's tables and messages show them.
#ifndef ZELK_HOST_COLOUR_DECIMAL_TEXT_H_
#define ZELK_HOST_COLOUR_DECIMAL_TEXT_H_

#include <cstdio>
#include <string>

namespace zelk::host::colour {

// `value` with two decimals, in the C locale's notation.
inline std::string twoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_DECIMAL_TEXT_H_
