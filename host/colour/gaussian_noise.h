// Normally distributed numbers that are the same for the same seed in every
// build: std::mt19937_64, whose output the C++ standard fixes bit for bit,
// and the Box-Muller transform written out, instead of
// std::normal_distribution, whose output each standard library computes in
// its own way.
#ifndef ZELK_HOST_COLOUR_GAUSSIAN_NOISE_H_
#define ZELK_HOST_COLOUR_GAUSSIAN_NOISE_H_

#include <cstdint>
#include <optional>
#include <random>

namespace zelk::host::colour {

// A stream of standard normal numbers (mean 0, standard deviation 1) for one
// seed and stream number. The engine is std::mt19937_64 seeded with
// std::seed_seq{low 32 bits of the seed, high 32 bits, stream}; each pair of
// numbers is Box-Muller's of two uniform numbers u1 in (0, 1] and u2 in
// [0, 1), each made of the top 53 bits of one engine output:
// sqrt(-2 ln u1) cos(2 pi u2), then sqrt(-2 ln u1) sin(2 pi u2). Owned and
// used by one thread.
class GaussianNoise {
 public:
  GaussianNoise(std::uint64_t seed, std::uint32_t stream);

  // The next number of the stream.
  double next();

 private:
  std::mt19937_64 mEngine;
  std::optional<double> mSecond;  // the sine half of the last pair, not yet given
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_GAUSSIAN_NOISE_H_
