// Converting L*a*b* (D50) values to 8-bit sRGB for display with Little CMS
// (relative colorimetric), saying when a colour lies outside sRGB and was
// clipped.
#ifndef ZELK_HOST_COLOUR_SRGB_H_
#define ZELK_HOST_COLOUR_SRGB_H_

#include <cstdint>

#include <lcms2.h>

#include "host/chart.h"

namespace zelk::host::colour {

// An 8-bit sRGB colour; a value, copied freely.
struct SrgbColour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  bool clipped = false;  // a component fell outside 0 to 1 and was clipped
};

// Owns one transform; used on one thread at a time by its owner.
class SrgbConverter {
 public:
  SrgbConverter();
  ~SrgbConverter();
  SrgbConverter(const SrgbConverter&) = delete;
  SrgbConverter& operator=(const SrgbConverter&) = delete;

  SrgbColour convert(const LabValue& lab) const;

 private:
  cmsHTRANSFORM mTransform;
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_SRGB_H_
