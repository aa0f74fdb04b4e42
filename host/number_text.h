// Numbers as zelk-host writes them: in messages, in the JSON Lines output and
// in tables for people; and numbers read from text.
#ifndef ZELK_HOST_NUMBER_TEXT_H_
#define ZELK_HOST_NUMBER_TEXT_H_

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::host {

// `value` in its shortest form that reads back the same, integers without a
// point ("655.35", "-127", "1e+20"): for messages about values.
std::string numberText(double value);

// The number that the whole of `text` spells in std::from_chars's form
// ("1.5", "-2e3", "inf", "nan"); nothing when `text` is empty or holds more.
std::optional<double> readNumber(std::string_view text);

// From this magnitude on, two decimals say nothing that a double holds.
inline constexpr double kLargestTwoDecimals = 1e15;

// `value` with two decimals, in the C locale's notation ("-7.50"); from
// kLargestTwoDecimals on, as numberText writes it ("1e+308"); "nan", "inf".
std::string twoDecimals(double value);

// The most characters that writeJsonNumber writes.
inline constexpr std::size_t kLongestJsonNumber = 24;

// Writes the finite `value` to `out` as the JSON output writes numbers, and
// returns how many characters it wrote: the shortest digits that read back
// as the same double, laid out as decimals ("41.0", "0.015", "0.0001")
// while the decimal exponent lies between -4 and 15, and as "1.5e+16",
// "1e-05" beyond.
std::size_t writeJsonNumber(double value, char* out);

// The JSON texts of the numbers that a print job's measurements hold: its
// values are 16-bit numbers in steps of 0.01 (L* = u / 100, a* and b* = u /
// 100 - 127, as the module decodes them), so a job of any length has few
// distinct values, and each is converted once. Other values are converted
// each time; values that are not finite are written as null. One per thread
// (ofThisThread), used by that thread only.
class MeasurementNumberTexts {
 public:
  static MeasurementNumberTexts& ofThisThread();

  // Write an L* value, or an a* or b* value, into room for
  // kLongestJsonNumber characters, all of which they may overwrite; return
  // the end of the text.
  char* writeLightness(double value, char* out) { return write(mLightness, 0.0, value, out); }
  char* writeChroma(double value, char* out) { return write(mChroma, 127.0, value, out); }

 private:
  static constexpr int kSteps = 65536;
  struct Text {
    double value = 0.0;
    std::uint8_t length = 0;  // 0: empty
    char characters[kLongestJsonNumber];
  };

  // Defined here, as every value of a measurement passes through them.
  static char* write(std::vector<Text>& texts, double offset, double value, char* out) {
    if (!std::isfinite(value)) {
      return std::copy_n("null", 4, out);
    }
    const Text* text = find(texts, offset, value);
    if (text == nullptr) {
      return out + writeJsonNumber(value, out);
    }
    std::memcpy(out, text->characters, kLongestJsonNumber);
    return out + text->length;
  }

  // The text kept in `texts`, whose entry u holds u / 100 - offset, for
  // `value`, converted now if it is not yet; nullptr when `value` is no such
  // number.
  static const Text* find(std::vector<Text>& texts, double offset, double value) {
    const double step = (value + offset) * 100.0 + 0.5;
    if (!(step >= 0.0 && step < kSteps)) {
      return nullptr;
    }
    const auto index = static_cast<std::size_t>(step);
    Text& text = texts[index];
    if (text.length != 0 && sameBits(text.value, value)) {
      return &text;
    }
    if (!sameBits(static_cast<double>(index) / 100.0 - offset, value)) {
      return nullptr;
    }
    text.value = value;
    text.length = static_cast<std::uint8_t>(writeJsonNumber(value, text.characters));
    return &text;
  }

  // Bit for bit: -0.0 and 0.0 are written differently.
  static bool sameBits(double left, double right) {
    return std::bit_cast<std::uint64_t>(left) == std::bit_cast<std::uint64_t>(right);
  }

  std::vector<Text> mLightness = std::vector<Text>(kSteps);
  std::vector<Text> mChroma = std::vector<Text>(kSteps);
};

}  // namespace zelk::host

#endif  // ZELK_HOST_NUMBER_TEXT_H_
