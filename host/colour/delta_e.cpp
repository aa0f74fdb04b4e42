#include "host/colour/delta_e.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include <lcms2.h>

namespace zelk::host::colour {
namespace {

// l:c of CMC.
constexpr double kCmcLightness = 2.0;
constexpr double kCmcChroma = 1.0;

// CIE94's weights for graphic arts: SC = 1 + K1 C, SH = 1 + K2 C, with C
// the geometric mean of the two chromas, so that the difference is the same
// either way round (as colour tools compute it). Little CMS's
// cmsCIE94DeltaE weighs with 0.048 and 0.014 instead, which differs from
// them by up to 0.5 % of the difference.
constexpr double kCie94K1 = 0.045;
constexpr double kCie94K2 = 0.015;

struct Formula {
  DeltaE formula;
  const char* option;
  const char* name;
  const char* symbol;
};

constexpr Formula kFormulas[] = {
    {DeltaE::k2000, "2000", "CIEDE2000", "\u0394E00"},
    {DeltaE::k94, "94", "CIE94", "\u0394E94"},
    {DeltaE::k76, "76", "CIE76", "\u0394E76"},
    {DeltaE::kCmc, "cmc", "CMC 2:1", "\u0394Ecmc"},
};

const Formula& formulaOf(DeltaE formula) {
  return kFormulas[static_cast<int>(formula)];
}

cmsCIELab toLcms(const LabValue& lab) {
  return {lab.lightness, lab.a, lab.b};
}

// CIE94 (kL = kC = kH = 1) from Little CMS's LCh and CIE76: the hue
// difference is what CIE76 leaves beside the lightness and chroma ones.
double cie94(const cmsCIELab& standard, const cmsCIELab& sample) {
  cmsCIELCh standardLch;
  cmsCIELCh sampleLch;
  cmsLab2LCh(&standardLch, &standard);
  cmsLab2LCh(&sampleLch, &sample);
  const double lightness = standard.L - sample.L;
  const double chroma = standardLch.C - sampleLch.C;
  const double distance = cmsDeltaE(&standard, &sample);
  const double hueSquared =
      std::max(0.0, distance * distance - lightness * lightness - chroma * chroma);
  const double meanChroma = std::sqrt(standardLch.C * sampleLch.C);
  const double chromaWeight = 1.0 + kCie94K1 * meanChroma;
  const double hueWeight = 1.0 + kCie94K2 * meanChroma;
  return std::sqrt(lightness * lightness + chroma * chroma / (chromaWeight * chromaWeight) +
                   hueSquared / (hueWeight * hueWeight));
}

}  // namespace

std::optional<DeltaE> deltaEOfOption(std::string_view option) {
  for (const Formula& formula : kFormulas) {
    if (option == formula.option) {
      return formula.formula;
    }
  }
  return std::nullopt;
}

const char* optionName(DeltaE formula) {
  return formulaOf(formula).option;
}

const char* formulaName(DeltaE formula) {
  return formulaOf(formula).name;
}

const char* deltaESymbol(DeltaE formula) {
  return formulaOf(formula).symbol;
}

bool isSymmetric(DeltaE formula) {
  return formula != DeltaE::kCmc;
}

double deltaE(DeltaE formula, const LabValue& reference, const LabValue& measured) {
  // Every formula gives 0 for a value and itself, as sensors that agree and
  // unchanged patches give it: no need to work it out.
  if (reference == measured) {
    return 0.0;
  }
  const cmsCIELab standard = toLcms(reference);
  const cmsCIELab sample = toLcms(measured);
  switch (formula) {
    case DeltaE::k94:
      return cie94(standard, sample);
    case DeltaE::k76:
      return cmsDeltaE(&standard, &sample);
    case DeltaE::kCmc:
      return cmsCMCdeltaE(&standard, &sample, kCmcLightness, kCmcChroma);
    case DeltaE::k2000:
      break;
  }
  return cmsCIE2000DeltaE(&standard, &sample, 1.0, 1.0, 1.0);
}

LabDifference labDifference(const LabValue& reference, const LabValue& measured) {
  const cmsCIELab standard = toLcms(reference);
  const cmsCIELab sample = toLcms(measured);
  cmsCIELCh standardLch;
  cmsCIELCh sampleLch;
  cmsLab2LCh(&standardLch, &standard);
  cmsLab2LCh(&sampleLch, &sample);
  double hueAngle = sampleLch.h - standardLch.h;
  hueAngle += hueAngle > 180.0 ? -360.0 : hueAngle < -180.0 ? 360.0 : 0.0;
  const double halfAngle = hueAngle / 2.0 * std::numbers::pi / 180.0;
  return {measured.lightness - reference.lightness, sampleLch.C - standardLch.C,
          2.0 * std::sqrt(standardLch.C * sampleLch.C) * std::sin(halfAngle)};
}

}  // namespace zelk::host::colour
