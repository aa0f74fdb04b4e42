// The step grammar: what each kind of scenario step holds and how the parsed
// JSON of a line is checked against it, the same whichever JSON library
// parsed the line.
#ifndef ZELK_HOST_STEP_GRAMMAR_H_
#define ZELK_HOST_STEP_GRAMMAR_H_

#include "host/json_values.h"
#include "host/scenario.h"

namespace zelk::host {

// The step that the parsed line `step` holds: an object with one member,
// whose key names the step's kind and whose value is the step's body. Throws
// LineError (value_path.h) saying where in the line and what is wrong. Chart
// steps are refused unless `chartSteps`: without a chart loader there is no
// colour support. A chart step comes back with its body only; its play is
// the loader's to make. Defined for NlohmannValue and SimdjsonValue.
template <typename Value>
StepAction readStep(const Value& step, bool chartSteps);

}  // namespace zelk::host

#endif  // ZELK_HOST_STEP_GRAMMAR_H_
