// The chart files that the fuzz targets hand the host's chart reader: a
// fixed CGATS header (SAMPLE_ID LAB_L LAB_A LAB_B) and, after it, the fuzz
// input, which may add sets, tables, keywords and anything else. Little CMS
// 2.14 reads out of bounds when a table's NUMBER_OF_FIELDS is larger than
// the fields that its data format names (Little CMS issue 374, fixed in
// later versions); an input that sets NUMBER_OF_FIELDS itself is skipped,
// so that the targets find faults of the host, not that one.
#ifndef ZELK_FUZZ_SUPPORT_FUZZ_CHART_H_
#define ZELK_FUZZ_SUPPORT_FUZZ_CHART_H_

#include <algorithm>
#include <cctype>
#include <optional>
#include <string>
#include <string_view>

namespace zelk::fuzz {

inline std::optional<std::string> fuzzChart(std::string_view body) {
  constexpr std::string_view kFieldCount = "number_of_fields";
  const auto found = std::search(body.begin(), body.end(), kFieldCount.begin(), kFieldCount.end(),
                                 [](char left, char right) {
                                   return std::tolower(static_cast<unsigned char>(left)) == right;
                                 });
  if (found != body.end()) {
    return std::nullopt;
  }
  return "CGATS.17\nNUMBER_OF_FIELDS 4\nBEGIN_DATA_FORMAT\nSAMPLE_ID LAB_L LAB_A LAB_B\n"
         "END_DATA_FORMAT\n" +
         std::string(body);
}

}  // namespace zelk::fuzz

#endif  // ZELK_FUZZ_SUPPORT_FUZZ_CHART_H_
