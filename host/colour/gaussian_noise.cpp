#include "host/colour/gaussian_noise.h"

#include <cmath>
#include <numbers>

namespace zelk::host::colour {
namespace {

// The top 53 bits of `bits` as a multiple of 2^-53 in [0, 1).
double unit(std::uint64_t bits) {
  return static_cast<double>(bits >> 11) * 0x1p-53;
}

}  // namespace

GaussianNoise::GaussianNoise(std::uint64_t seed, std::uint32_t stream) {
  std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                         stream};
  mEngine.seed(sequence);
}

double GaussianNoise::next() {
  if (mSecond) {
    const double second = *mSecond;
    mSecond.reset();
    return second;
  }
  const double u1 = 1.0 - unit(mEngine());  // in (0, 1], so that its logarithm is finite
  const double u2 = unit(mEngine());
  const double radius = std::sqrt(-2.0 * std::log(u1));
  const double angle = 2.0 * std::numbers::pi * u2;
  mSecond = radius * std::sin(angle);
  return radius * std::cos(angle);
}

}  // namespace zelk::host::colour
