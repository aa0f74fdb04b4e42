/*
 * Converts doubles to text and back with std::to_chars and std::from_chars, which ignore the
 * locale. writeJsonNumber takes the shortest scientific form apart into digits and an exponent and
 * lays them out anew, while the other writers return the library's text as it is.
 */
#include "host/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace zelk::host {

std::string numberText(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value);
  // std::to_chars writes no terminating zero, so the end pointer sets the length.
  return std::string(text, result.ptr);
}

std::optional<double> readNumber(std::string_view text) {
  double value = 0.0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end check refuses trailing characters, as in "1.5x"; the error check refuses a leading
  // space and values out of range.
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

std::string twoDecimals(double value) {
  // Infinities take this branch; a NaN compares false and is written by the call below.
  if (std::fabs(value) >= kLargestTwoDecimals) {
    return numberText(value);
  }
  char text[32];  // at most 15 digits before the point
  return std::string(
      text, std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 2).ptr);
}

std::size_t writeJsonNumber(double value, char* out) {
  char* start = out;
  // Tests the sign bit rather than value < 0, so that -0.0 keeps its sign and becomes "-0.0".
  if (std::signbit(value)) {
    *out++ = '-';
    value = -value;
  }
  if (value == 0.0) {
    std::memcpy(out, "0.0", 3);
    return static_cast<std::size_t>(out + 3 - start);
  }
  // Shortest round trip in scientific form: "d[.ddd]e[+-]XX".
  char scientific[32];
  const auto written = std::to_chars(scientific, scientific + sizeof scientific, value,
                                     std::chars_format::scientific);
  const std::string_view text(scientific, static_cast<std::size_t>(written.ptr - scientific));
  const std::size_t e = text.find('e');
  // The shortest form of a double needs at most 17 digits.
  char digits[20];
  std::size_t count = 0;
  for (const char c : text.substr(0, e)) {
    if (c != '.') {
      digits[count++] = c;
    }
  }
  int exponent = 0;
  // std::from_chars accepts a '-' but no '+', so only a '+' is skipped.
  std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(),
                  exponent);
  const int k = static_cast<int>(count);
  // For example, 655.35 is "6.5535e+02": k = 5 and n = 3 put the point after the third digit. 41
  // has k = n = 2 and gets ".0" appended; 0.015 has n = -1, so one zero follows "0.".
  const int n = exponent + 1;  // where the decimal point goes among the digits
  if (k <= n && n <= 15) {
    out = std::copy(digits, digits + k, out);
    out = std::fill_n(out, n - k, '0');
    out = std::copy_n(".0", 2, out);
  } else if (0 < n && n <= 15) {
    out = std::copy(digits, digits + n, out);
    *out++ = '.';
    out = std::copy(digits + n, digits + k, out);
  } else if (-4 < n && n <= 0) {
    out = std::copy_n("0.", 2, out);
    out = std::fill_n(out, -n, '0');
    out = std::copy(digits, digits + k, out);
  } else {
    *out++ = digits[0];
    if (k > 1) {
      *out++ = '.';
      out = std::copy(digits + 1, digits + k, out);
    }
    // Undoes the + 1 above, as one digit stands before the point: 1e-05 has n = -4 and shows -5.
    const int shown = n - 1;
    *out++ = 'e';
    *out++ = shown < 0 ? '-' : '+';
    const int magnitude = shown < 0 ? -shown : shown;
    if (magnitude < 10) {
      *out++ = '0';
    }
    // Three places suffice, as a double's decimal exponent has at most three digits.
    out = std::to_chars(out, out + 3, magnitude).ptr;
  }
  return static_cast<std::size_t>(out - start);
}

MeasurementNumberTexts& MeasurementNumberTexts::ofThisThread() {
  // Each thread builds its own tables on its first call, so using them needs no lock.
  thread_local MeasurementNumberTexts texts;
  return texts;
}

}  // namespace zelk::host
