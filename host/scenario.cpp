#include "scenario.h"

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <utility>

#include <nlohmann/json.hpp>

#include "encoding.h"

namespace zelk::host {
namespace {

using nlohmann::json;
using Field = qor::platform::tolvik::Message::Field;

// What is wrong with the line being read; thrown from any depth of the step
// and caught per line, so that one message describes each bad line.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
  throw LineError(path + ": " + problem);
}

// `text` in double quotes, escaped as in JSON, so that a message stays on one
// line whatever the scenario holds.
std::string quoted(const std::string& text) {
  return json(text).dump();
}

std::string indexed(const std::string& path, std::size_t index) {
  return path + "[" + std::to_string(index) + "]";
}

void requireObject(const json& value, const std::string& path) {
  if (!value.is_object()) {
    fail(path, "must be an object");
  }
}

void requireArray(const json& value, const std::string& path) {
  if (!value.is_array()) {
    fail(path, "must be a list");
  }
}

// Refuses keys of `object` other than `allowed`, so that a misspelt key does
// not silently fall back to a default.
void checkKeys(const json& object,
               const std::string& path,
               std::initializer_list<std::string_view> allowed) {
  for (auto member = object.begin(); member != object.end(); ++member) {
    if (std::find(allowed.begin(), allowed.end(), member.key()) == allowed.end()) {
      fail(path, "unknown key " + quoted(member.key()));
    }
  }
}

const json* findMember(const json& object, const char* key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

const json& requireMember(const json& object, const std::string& path, const char* key) {
  const json* member = findMember(object, key);
  if (member == nullptr) {
    fail(path, std::string("needs \"") + key + "\"");
  }
  return *member;
}

bool readBool(const json& value, const std::string& path) {
  if (!value.is_boolean()) {
    fail(path, "must be true or false");
  }
  return value.get<bool>();
}

bool readOptionalBool(const json& object, const std::string& path, const char* key) {
  const json* member = findMember(object, key);
  return member != nullptr && readBool(*member, path + "." + key);
}

int readInt(const json& value, const std::string& path) {
  constexpr auto kMin = std::numeric_limits<int>::min();
  constexpr auto kMax = std::numeric_limits<int>::max();
  if (value.is_number_unsigned()) {
    if (value.get<std::uint64_t>() > static_cast<std::uint64_t>(kMax)) {
      fail(path, value.dump() + " is out of range (a 32-bit integer)");
    }
    return static_cast<int>(value.get<std::uint64_t>());
  }
  if (!value.is_number_integer()) {
    fail(path, "must be an integer");
  }
  const auto number = value.get<std::int64_t>();
  if (number < kMin || number > kMax) {
    fail(path, value.dump() + " is out of range (a 32-bit integer)");
  }
  return static_cast<int>(number);
}

std::vector<int> readIntList(const json& value, const std::string& path) {
  requireArray(value, path);
  std::vector<int> numbers;
  numbers.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    numbers.push_back(readInt(value[i], indexed(path, i)));
  }
  return numbers;
}

std::vector<int> readOptionalIntList(const json& object, const std::string& path, const char* key) {
  const json* member = findMember(object, key);
  return member == nullptr ? std::vector<int>{} : readIntList(*member, path + "." + key);
}

std::array<int, 2> readState(const json& object, const std::string& path) {
  const std::string statePath = path + ".state";
  const json& state = requireMember(object, path, "state");
  if (!state.is_array() || state.size() != 2) {
    fail(statePath, "must be a list of two integers");
  }
  return {readInt(state[0], indexed(statePath, 0)), readInt(state[1], indexed(statePath, 1))};
}

std::string readClientName(const json& value, const std::string& path) {
  if (!value.is_string() || value.get<std::string>().empty()) {
    fail(path, "must be a client's name (a non-empty string)");
  }
  return value.get<std::string>();
}

// One of a sensor's L, a or b lists, each value encoded with `encode`.
std::vector<std::uint16_t> readEncodedList(const json& value,
                                           const std::string& path,
                                           std::optional<std::uint16_t> (*encode)(double),
                                           const std::string& range) {
  requireArray(value, path);
  std::vector<std::uint16_t> numbers;
  numbers.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json& element = value[i];
    if (!element.is_number()) {
      fail(indexed(path, i), "must be a number");
    }
    const auto number = encode(element.get<double>());
    if (!number) {
      fail(indexed(path, i), element.dump() + " is out of range (" + range + ")");
    }
    numbers.push_back(*number);
  }
  return numbers;
}

SensorNumbers readSensor(const json& sensor, const std::string& path) {
  requireObject(sensor, path);
  checkKeys(sensor, path, {"L", "a", "b"});
  static const std::string kLightnessRange = "0 to 655.35";
  static const std::string kChromaRange = "-127 to 528.35";
  SensorNumbers numbers{
      readEncodedList(requireMember(sensor, path, "L"), path + ".L", encodeLightness,
                      kLightnessRange),
      readEncodedList(requireMember(sensor, path, "a"), path + ".a", encodeChroma, kChromaRange),
      readEncodedList(requireMember(sensor, path, "b"), path + ".b", encodeChroma, kChromaRange)};
  if (numbers.a.size() != numbers.lightness.size() ||
      numbers.b.size() != numbers.lightness.size()) {
    fail(path, "L, a and b must have the same number of values (" +
                   std::to_string(numbers.lightness.size()) + ", " +
                   std::to_string(numbers.a.size()) + ", " + std::to_string(numbers.b.size()) +
                   ")");
  }
  return numbers;
}

StepAction readIls(const json& body, const std::string& path) {
  checkKeys(body, path, {"invalid", "first", "last", "sensors"});
  IlsStep step;
  step.invalid = readOptionalBool(body, path, "invalid");
  step.first = readOptionalBool(body, path, "first");
  step.last = readOptionalBool(body, path, "last");
  const json* sensors = findMember(body, "sensors");
  if (sensors == nullptr) {
    if (!step.invalid) {
      fail(path, "needs \"sensors\" unless \"invalid\" is true");
    }
    return step;
  }
  const std::string sensorsPath = path + ".sensors";
  if (!sensors->is_array() || sensors->size() != 4) {
    fail(sensorsPath, "must be a list of four sensors");
  }
  step.sensors.emplace();
  for (std::size_t i = 0; i < 4; ++i) {
    (*step.sensors)[i] = readSensor((*sensors)[i], indexed(sensorsPath, i));
  }
  return step;
}

Field readBytesField(const json& value, const std::string& path) {
  checkKeys(value, path, {"bytes", "length"});
  const json& hex = requireMember(value, path, "bytes");
  const auto bytes = hex.is_string() ? parseHex(hex.get<std::string>()) : std::nullopt;
  if (!bytes) {
    fail(path + ".bytes", "must be a string of hex digits, two per byte");
  }
  const json* length = findMember(value, "length");
  qor::platform::tolvik::Message::Bytes field{*bytes, std::nullopt};
  if (length != nullptr) {
    field.reportedLength = readInt(*length, path + ".length");
  }
  return field;
}

Field readField(const json& value, const std::string& path) {
  if (value.is_null()) {
    return Field{};
  }
  if (value.is_boolean()) {
    return Field{std::in_place_type<bool>, value.get<bool>()};
  }
  if (value.is_number_integer()) {
    return Field{std::in_place_type<int>, readInt(value, path)};
  }
  if (value.is_object()) {
    return readBytesField(value, path);
  }
  fail(path, "must be true or false, an integer, null or {\"bytes\": HEX}");
}

StepAction readMessage(const json& body, const std::string& path) {
  checkKeys(body, path, {"id", "fields"});
  RawMessageStep step;
  step.message.id = readInt(requireMember(body, path, "id"), path + ".id");
  const json* fields = findMember(body, "fields");
  if (fields == nullptr) {
    return step;
  }
  const std::string fieldsPath = path + ".fields";
  requireArray(*fields, fieldsPath);
  for (std::size_t i = 0; i < fields->size(); ++i) {
    step.message.fields.push_back(readField((*fields)[i], indexed(fieldsPath, i)));
  }
  return step;
}

StepAction readComponentState(const json& body, const std::string& path) {
  checkKeys(body, path, {"component", "state", "reasons"});
  ComponentStateStep step;
  step.component = readInt(requireMember(body, path, "component"), path + ".component");
  step.state = readState(body, path);
  step.reasons = readOptionalIntList(body, path, "reasons");
  return step;
}

StepAction readPrinterState(const json& body, const std::string& path) {
  checkKeys(body, path, {"fail", "state", "reasons"});
  PrinterStateStep step;
  step.fail = readOptionalBool(body, path, "fail");
  if (step.fail) {
    if (body.size() != 1) {
      fail(path, "with \"fail\": true takes no state or reasons");
    }
    return step;
  }
  step.state = readState(body, path);
  step.reasons = readOptionalIntList(body, path, "reasons");
  return step;
}

StepAction readSubscribe(const json& body, const std::string& path) {
  return SubscribeStep{readClientName(body, path)};
}

StepAction readUnsubscribe(const json& body, const std::string& path) {
  return UnsubscribeStep{readClientName(body, path)};
}

StepAction readChart(const json& body, const std::string& path) {
  try {
    return colour::readChartStep(body, path);
  } catch (const colour::StepError& error) {
    throw LineError(error.what());
  }
}

struct StepKind {
  const char* name;
  StepAction (*read)(const json& body, const std::string& path);
  bool bodyIsObject;
};

constexpr StepKind kStepKinds[] = {
    {"ils", readIls, true},
    {"message", readMessage, true},
    {"component_state", readComponentState, true},
    {"printer_state", readPrinterState, true},
    {"subscribe", readSubscribe, false},
    {"unsubscribe", readUnsubscribe, false},
    {"chart", readChart, true},
};

std::string stepKindNames() {
  std::string names;
  for (const StepKind& kind : kStepKinds) {
    names += (names.empty() ? "" : ", ") + std::string(kind.name);
  }
  return names;
}

json parseJson(std::string_view line) {
  try {
    return json::parse(line);
  } catch (const json::exception& error) {  // a syntax error, or a number beyond a double
    // The library's text starts with its own error code in brackets.
    std::string text = error.what();
    const auto end = text.find("] ");
    throw LineError("not valid JSON: " + (end == std::string::npos ? text : text.substr(end + 2)));
  }
}

StepAction readStep(std::string_view line) {
  const json step = parseJson(line);
  if (!step.is_object() || step.size() != 1) {
    throw LineError("a step is an object with one key, the step's kind (" + stepKindNames() + ")");
  }
  const auto only = step.begin();
  const std::string& name = only.key();
  const json& body = only.value();
  for (const StepKind& kind : kStepKinds) {
    if (name == kind.name) {
      if (kind.bodyIsObject) {
        requireObject(body, name);
      }
      return kind.read(body, name);
    }
  }
  throw LineError("unknown step " + quoted(name) + " (known steps: " + stepKindNames() + ")");
}

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

ParsedScenario parseScenario(std::string_view text, std::string_view sourceName) {
  ParsedScenario scenario;
  int lineNumber = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++lineNumber;
    if (isBlank(line)) {
      continue;
    }
    try {
      scenario.steps.push_back({lineNumber, readStep(line)});
    } catch (const LineError& error) {
      scenario.errors.push_back(std::string(sourceName) + ":" + std::to_string(lineNumber) + ": " +
                                error.what());
    }
  }
  if (!scenario.ok()) {
    scenario.steps.clear();
  }
  return scenario;
}

}  // namespace zelk::host
