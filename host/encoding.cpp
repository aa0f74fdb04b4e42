/*
 * Scales colour values by 100 into unsigned 16-bit numbers, with a shared range check after
 * rounding, and decodes hex text pair by pair. Input that does not fit or parse yields nullopt,
 * not a clamped or partial result.
 */
#include "host/encoding.h"

#include <cmath>

#include "host/number_text.h"

namespace zelk::host {
namespace {

// Shifts the lowest chroma to zero, so -127 encodes as 0, 0 as 12700 and 528.35 as 65535.
constexpr double kChromaOffset = -kMinChroma;

std::optional<std::uint16_t> toUint16(double scaled) {
  // Also refuses NaN, for which both comparisons are false.
  if (!(scaled >= 0.0 && scaled <= 65535.0)) {
    return std::nullopt;
  }
  // The range check must come before this cast: converting an out-of-range double to an integer is
  // undefined behaviour.
  return static_cast<std::uint16_t>(scaled);
}

std::optional<int> hexDigit(char character) {
  if (character >= '0' && character <= '9') {
    return character - '0';
  }
  if (character >= 'a' && character <= 'f') {
    return character - 'a' + 10;
  }
  if (character >= 'A' && character <= 'F') {
    return character - 'A' + 10;
  }
  return std::nullopt;
}

}  // namespace

std::string lightnessRange() {
  return numberText(kMinLightness) + " to " + numberText(kMaxLightness);
}

std::string chromaRange() {
  return numberText(kMinChroma) + " to " + numberText(kMaxChroma);
}

std::optional<std::uint16_t> encodeLightness(double lightness) {
  return toUint16(std::round(lightness * 100.0));
}

std::optional<std::uint16_t> encodeChroma(double chroma) {
  return toUint16(std::round((chroma + kChromaOffset) * 100.0));
}

std::optional<std::vector<std::uint8_t>> parseHex(std::string_view hex) {
  if (hex.size() % 2 != 0) {
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const auto high = hexDigit(hex[i]);
    const auto low = hexDigit(hex[i + 1]);
    if (!high || !low) {
      return std::nullopt;
    }
    // For "7f" this gives 7 * 16 + 15 = 127.
    bytes.push_back(static_cast<std::uint8_t>(*high * 16 + *low));
  }
  return bytes;
}

}  // namespace zelk::host
