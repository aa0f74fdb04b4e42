// The JSON line parsers: the text of a scenario line parsed into its step,
// by nlohmann-json or by simdjson, with the same messages either way.
#ifndef ZELK_HOST_JSON_LINE_PARSERS_H_
#define ZELK_HOST_JSON_LINE_PARSERS_H_

#include <memory>
#include <string_view>

#include "host/scenario.h"

namespace zelk::host {

// Parses the lines of one scenario, one after another, into their steps.
// Made by the scenario checker for one reading and used on its thread.
class LineParser {
 public:
  virtual ~LineParser() = default;

  // The step that `line` holds (see readStep, step_grammar.h); throws
  // LineError (value_path.h) saying what is wrong with the line.
  virtual StepAction read(std::string_view line) = 0;
};

// A parser with `parser`'s library, or with nlohmann-json where this build
// lacks it; chart steps are refused unless `chartSteps`.
std::unique_ptr<LineParser> makeLineParser(JsonParser parser, bool chartSteps);

}  // namespace zelk::host

#endif  // ZELK_HOST_JSON_LINE_PARSERS_H_
