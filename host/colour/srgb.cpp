#include "host/colour/srgb.h"

#include <algorithm>
#include <cmath>

namespace zelk::host::colour {
namespace {

// How far outside 0 to 1 a component may fall from rounding alone.
constexpr double kGamutSlack = 1e-4;

cmsHTRANSFORM makeTransform() {
  const cmsHPROFILE lab = cmsCreateLab4Profile(cmsD50_xyY());
  const cmsHPROFILE srgb = cmsCreate_sRGBProfile();
  // Unoptimised floating-point pipelines are unbounded: components outside
  // the gamut come out below 0 or above 1 instead of clipped.
  const cmsHTRANSFORM transform =
      cmsCreateTransform(lab, TYPE_Lab_DBL, srgb, TYPE_RGB_DBL, INTENT_RELATIVE_COLORIMETRIC,
                         cmsFLAGS_NOCACHE | cmsFLAGS_NOOPTIMIZE);
  cmsCloseProfile(lab);
  cmsCloseProfile(srgb);
  return transform;
}

std::uint8_t toByte(double component, bool& clipped) {
  clipped = clipped || component < -kGamutSlack || component > 1.0 + kGamutSlack;
  return static_cast<std::uint8_t>(std::lround(std::clamp(component, 0.0, 1.0) * 255.0));
}

}  // namespace

SrgbConverter::SrgbConverter() : mTransform(makeTransform()) {}

SrgbConverter::~SrgbConverter() {
  cmsDeleteTransform(mTransform);
}

SrgbColour SrgbConverter::convert(const LabValue& lab) const {
  const cmsCIELab input{lab.lightness, lab.a, lab.b};
  double rgb[3];
  cmsDoTransform(mTransform, &input, rgb, 1);
  SrgbColour colour;
  colour.red = toByte(rgb[0], colour.clipped);
  colour.green = toByte(rgb[1], colour.clipped);
  colour.blue = toByte(rgb[2], colour.clipped);
  return colour;
}

}  // namespace zelk::host::colour
