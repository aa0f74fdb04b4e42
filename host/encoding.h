// How the engine encodes L*a*b* values as 16-bit numbers, and reading the
// hex text of a scenario's byte arrays.
#ifndef ZELK_HOST_ENCODING_H_
#define ZELK_HOST_ENCODING_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelk::host {

// The values that a 16-bit field can carry.
inline constexpr double kMinLightness = 0.0;
inline constexpr double kMaxLightness = 655.35;
inline constexpr double kMinChroma = -127.0;
inline constexpr double kMaxChroma = 528.35;

// The ranges as messages and the help show them: "0 to 655.35" and
// "-127 to 528.35".
std::string lightnessRange();
std::string chromaRange();

// The 16-bit number that carries an L* value, round(L* x 100); nothing when
// the result does not fit in 16 bits.
std::optional<std::uint16_t> encodeLightness(double lightness);

// The 16-bit number that carries an a* or b* value, round((v + 127) x 100);
// nothing when the result does not fit in 16 bits.
std::optional<std::uint16_t> encodeChroma(double chroma);

// The bytes that `hex` spells, two hex digits per byte (either case);
// nothing when `hex` has an odd length or a character that is not a digit.
std::optional<std::vector<std::uint8_t>> parseHex(std::string_view hex);

}  // namespace zelk::host

#endif  // ZELK_HOST_ENCODING_H_
