// The chart files that the fuzz targets hand the host's chart reader: a
// fixed CGATS header (SAMPLE_ID LAB_L LAB_A LAB_B) and, after it, the fuzz
// input, which may add sets, tables, keywords and anything else: another
// NUMBER_OF_FIELDS too, which Little CMS 2.14 alone would let size the data
// apart from the data format and read past the format's end (the host's
// reader makes every count agree first, see host/colour/cgats_counts.h).
#ifndef ZELK_FUZZ_SUPPORT_FUZZ_CHART_H_
#define ZELK_FUZZ_SUPPORT_FUZZ_CHART_H_

#include <string>
#include <string_view>

namespace zelk::fuzz {

inline std::string fuzzChart(std::string_view body) {
  return "CGATS.17\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L LAB_A LAB_B\n"
         "END_DATA_FORMAT\n" +
         std::string(body);
}

}  // namespace zelk::fuzz

#endif  // ZELK_FUZZ_SUPPORT_FUZZ_CHART_H_
