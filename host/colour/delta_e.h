// The colour differences that the colour workflow offers, all computed with
// Little CMS: CIEDE2000, CIE94, CIE76 and CMC, and the CIELAB differences
// of lightness, chroma and hue that colour people read beside them.
#ifndef ZELK_HOST_COLOUR_DELTA_E_H_
#define ZELK_HOST_COLOUR_DELTA_E_H_

#include <optional>
#include <string_view>

#include "host/chart.h"

namespace zelk::host::colour {

// A colour difference formula: CIEDE2000 (kL = kC = kH = 1), CIE94 for
// graphic arts (kL = kC = kH = 1, K1 = 0.045, K2 = 0.015, weighted by the
// geometric mean of the two chromas, as colour tools compute it), CIE76
// (the distance in L*a*b*) or CMC with l:c = 2:1 (acceptability, as
// textiles and print use it).
enum class DeltaE { k2000, k94, k76, kCmc };

// The formula that --delta-e names ("2000", "94", "76", "cmc"); nothing for
// any other text.
std::optional<DeltaE> deltaEOfOption(std::string_view option);

// How --delta-e, the run history and jsonl name the formula: "2000".
const char* optionName(DeltaE formula);
// How tables name it: "CIEDE2000", "CIE94", "CIE76", "CMC 2:1".
const char* formulaName(DeltaE formula);
// How a difference by it is written in verdicts: "ΔE00", "ΔE94", "ΔE76",
// "ΔEcmc".
const char* deltaESymbol(DeltaE formula);

// Whether the formula gives the same difference with its arguments
// swapped; CMC does not, its reference setting the weights.
bool isSymmetric(DeltaE formula);

// The difference of `measured` from `reference` by `formula`.
double deltaE(DeltaE formula, const LabValue& reference, const LabValue& measured);

// The CIELAB differences of `measured` from `reference`: ΔL*, ΔC*ab and the
// signed ΔH*ab = 2 sqrt(C1 C2) sin(Δh / 2), with Δh the hue difference
// taken between -180° and 180°. A value.
struct LabDifference {
  double lightness = 0.0;
  double chroma = 0.0;
  double hue = 0.0;
};
LabDifference labDifference(const LabValue& reference, const LabValue& measured);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_DELTA_E_H_
