// The JSON parsers that this build of the scenario reader has, for tests that
// run each case with every one of them.
#ifndef ZELK_TESTS_HOST_JSON_PARSERS_H_
#define ZELK_TESTS_HOST_JSON_PARSERS_H_

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/scenario.h"

namespace zelk::host::testing {

inline std::vector<JsonParser> builtParsers() {
  std::vector<JsonParser> parsers;
  for (const JsonParser parser : {JsonParser::kSimdjson, JsonParser::kNlohmann}) {
    if (hasJsonParser(parser)) {
      parsers.push_back(parser);
    }
  }
  return parsers;
}

// The test name suffix of a parser.
inline std::string parserName(const ::testing::TestParamInfo<JsonParser>& info) {
  return info.param == JsonParser::kSimdjson ? "simdjson" : "nlohmann";
}

}  // namespace zelk::host::testing

#endif  // ZELK_TESTS_HOST_JSON_PARSERS_H_
