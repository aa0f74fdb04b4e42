// A scenario: the steps that zelk-host plays against the simulated engine and
// the module, read from JSON Lines text (one step per line).
#ifndef ZELK_HOST_SCENARIO_H_
#define ZELK_HOST_SCENARIO_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "chart_step.h"
#include "engine.h"

namespace zelk::host {

// The 16-bit numbers of one sensor's L, a and b arrays, already encoded as
// the engine sends them; the three arrays have the same length.
struct SensorNumbers {
  std::vector<std::uint16_t> lightness;
  std::vector<std::uint16_t> a;
  std::vector<std::uint16_t> b;
};

// An inline color sensor measurement for the engine to send. Without sensors
// the message carries only its three flags.
struct IlsStep {
  bool invalid = false;
  bool first = false;
  bool last = false;
  std::optional<std::array<SensorNumbers, 4>> sensors;
};

// An engine message: its id and its typed fields, by index.
struct EngineMessage {
  int id = 0;
  std::vector<qor::platform::tolvik::Message::Field> fields;
};

// A message sent exactly as written, field by field.
struct RawMessageStep {
  EngineMessage message;
};

// A component-state notification.
struct ComponentStateStep {
  int component = 0;
  std::array<int, 2> state{};
  std::vector<int> reasons;
};

// What the engine answers from now on to requests for the printer state:
// the state and reasons, or a failure.
struct PrinterStateStep {
  bool fail = false;
  std::array<int, 2> state{};
  std::vector<int> reasons;
};

// A named client subscribes to, or unsubscribes from, the measurement server.
struct SubscribeStep {
  std::string client;
};
struct UnsubscribeStep {
  std::string client;
};

using StepAction = std::variant<IlsStep,
                                RawMessageStep,
                                ComponentStateStep,
                                PrinterStateStep,
                                SubscribeStep,
                                UnsubscribeStep,
                                colour::ChartStep>;

// One step and the line it was read from (1 for the first line).
struct Step {
  int line = 0;
  StepAction action;
};

// The outcome of reading a whole scenario: its steps when every line is
// good, otherwise one "SOURCE:LINE: what is wrong" text per bad line.
struct ParsedScenario {
  std::vector<Step> steps;
  std::vector<std::string> errors;

  bool ok() const { return errors.empty(); }
};

// Reads every line of `text`; blank lines are skipped. `sourceName` names the
// text in error messages (a file name, for example). Never throws for bad
// input; steps are returned only when there is no error.
ParsedScenario parseScenario(std::string_view text, std::string_view sourceName);

}  // namespace zelk::host

#endif  // ZELK_HOST_SCENARIO_H_
