// Encoding L*a*b* values as the engine does, and reading hex byte arrays.
#include "host/encoding.h"

#include <optional>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using testing::ElementsAre;
using zelk::host::encodeChroma;
using zelk::host::encodeLightness;

struct EncodingCase {
  // An empty optional in the two members below means that the encoder has to refuse this value.
  double value;
  std::optional<std::uint16_t> lightness;
  std::optional<std::uint16_t> chroma;
};

// Lightness is stored as 100 times the value, chroma as 100 times the value plus 127, and both
// have to fit 0 to 65535. So 528.35 is 52835 as lightness and 65535, the last number, as chroma.
constexpr EncodingCase kCases[] = {
    {0.0, 0, 12700},
    {100.0, 10000, 22700},
    {-127.0, std::nullopt, 0},
    {-127.004, std::nullopt, 0},  // rounds to the smallest number
    {-127.006, std::nullopt, std::nullopt},
    {-0.004, 0, 12700},
    {-0.006, std::nullopt, 12699},
    {528.35, 52835, 65535},
    {528.354, 52835, 65535},
    {528.356, 52836, std::nullopt},
    {655.35, 65535, std::nullopt},
    {655.356, std::nullopt, std::nullopt},
    {1e300, std::nullopt, std::nullopt},
    {-1e300, std::nullopt, std::nullopt},
};

TEST(EncodingTest, ValuesRoundToTheNearestNumberAndRefuseWhatDoesNotFit) {
  for (const EncodingCase& c : kCases) {
    EXPECT_EQ(encodeLightness(c.value), c.lightness) << c.value;
    EXPECT_EQ(encodeChroma(c.value), c.chroma) << c.value;
  }
}

TEST(EncodingTest, EncodingUndoesTheModulesDecodingForEveryNumber) {
  // An int, because a 16-bit counter would wrap to 0 after 65535 and the loop would not end.
  for (int number = 0; number <= 65535; ++number) {
    const double decoded = number / 100.0;
    ASSERT_EQ(encodeLightness(decoded), number);
    ASSERT_EQ(encodeChroma(decoded - 127.0), number);
  }
}

TEST(EncodingTest, HexSpellsTwoDigitsPerByteInEitherCase) {
  EXPECT_THAT(*zelk::host::parseHex("2710319cFf00"),
              ElementsAre(0x27, 0x10, 0x31, 0x9C, 0xFF, 0x00));
  EXPECT_TRUE(zelk::host::parseHex("")->empty());
  // An odd number of digits, a letter beyond f, a blank, a prefix and a sign; general number
  // parsers accept some of these.
  for (const char* bad : {"271", "2g", "27 10", "0x27", "-1"}) {
    EXPECT_EQ(zelk::host::parseHex(bad), std::nullopt) << bad;
  }
}

}  // namespace
