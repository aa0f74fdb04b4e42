/*
 * Turns the parsed JSON of one scenario line into a StepAction, checking everything on the way.
 * readStep takes the line's single key, finds it in kStepKinds and hands the body to that row's
 * reader. Readers of object bodies wrap them in Members, which sorts the values by a key table,
 * and pass the values on to small typed readers. A ValuePath is extended with each key or index on
 * the way down, so that an error can name its place. fail does not return, so the code after a
 * check relies on what it checked.
 */
#include "host/step_grammar.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/encoding.h"
#include "host/value_path.h"

namespace zelk::host {
namespace {

using Field = qor::platform::tolvik::Message::Field;

// Used both in the table of kinds and in readStep's test for chart steps, so the two always agree
// on the name.
constexpr std::string_view kChartStepName = "chart";

template <typename Value>
void requireObject(const Value& value, const ValuePath& path) {
  if (!value.isObject()) {
    fail(path, "must be an object");
  }
}

template <typename Value>
void requireArray(const Value& value, const ValuePath& path) {
  if (!value.isArray()) {
    fail(path, "must be a list");
  }
}

// The members of an object, by their place in the keys it may have.
// Refuses other keys, so that a misspelt key does not silently fall back to
// a default, and a key given twice, of which one would be lost. Made on the
// reading thread for one object of the line, which outlives it.
template <std::size_t N>
using KeyNames = std::array<std::string_view, N>;

template <typename Value, std::size_t N>
class Members {
 public:
  // `path` and `keys` are kept as references, so both must outlive this object. Callers pass their
  // own path parameter and a key table of namespace scope.
  Members(const Value& object, const ValuePath& path, const KeyNames<N>& keys)
      : mPath(path), mKeys(keys) {
    object.forEachMember([this](std::string_view key, const Value& value) {
      std::size_t index = 0;
      while (index < N && mKeys[index] != key) {
        ++index;
      }
      // The search ends at N only when no key matched, so past this check `index` is a valid slot.
      if (index == N) {
        fail(mPath, "unknown key " + jsonQuoted(key));
      }
      if (mValues[index]) {
        fail(mPath, "duplicate key " + jsonQuoted(key));
      }
      // The slot keeps its own copy, and the pointers from find() stay good as long as this
      // object. A JSON null fills its slot too: it counts as given and goes to the member's
      // reader, not to the default.
      mValues[index].emplace(value);
      ++mCount;
    });
  }

  const Value* find(std::size_t index) const { return mValues[index] ? &*mValues[index] : nullptr; }
  const Value& require(std::size_t index) const {
    if (!mValues[index]) {
      fail(mPath, "needs \"" + std::string(mKeys[index]) + "\"");
    }
    return *mValues[index];
  }
  // Works for a key that was not given as well, which lets readChart report a missing "file" under
  // that key's own path.
  ValuePath path(std::size_t index) const { return ValuePath(mPath, mKeys[index]); }
  std::size_t count() const { return mCount; }

 private:
  const ValuePath& mPath;
  const KeyNames<N>& mKeys;
  std::array<std::optional<Value>, N> mValues;
  std::size_t mCount = 0;
};

template <typename Value>
bool readBool(const Value& value, const ValuePath& path) {
  if (!value.isBool()) {
    fail(path, "must be true or false");
  }
  return value.boolean();
}

// A key left out means false; a key that is given must still hold a boolean.
template <typename Value, std::size_t N>
bool readOptionalBool(const Members<Value, N>& members, std::size_t index) {
  const Value* member = members.find(index);
  return member != nullptr && readBool(*member, members.path(index));
}

template <typename Value>
int readInt(const Value& value, const ValuePath& path) {
  if (!value.isInteger()) {
    fail(path, "must be an integer");
  }
  // An integer may still not fit: 2147483648 is one past the largest 32-bit value, so it passes
  // the check above and gets the range message here, with its text quoted.
  const auto number = value.integer();
  if (!number) {
    fail(path, value.text() + " is out of range (a 32-bit integer)");
  }
  return *number;
}

template <typename Value>
std::vector<int> readIntList(const Value& value, const ValuePath& path) {
  requireArray(value, path);
  std::vector<int> numbers;
  numbers.reserve(value.size());
  value.forEachElement([&](std::size_t index, const Value& element) {
    numbers.push_back(readInt(element, ValuePath(path, index)));
  });
  return numbers;
}

// A key left out gives the same empty list as "[]".
template <typename Value, std::size_t N>
std::vector<int> readOptionalIntList(const Members<Value, N>& members, std::size_t index) {
  const Value* member = members.find(index);
  return member == nullptr ? std::vector<int>{} : readIntList(*member, members.path(index));
}

template <typename Value, std::size_t N>
std::array<int, 2> readState(const Members<Value, N>& members, std::size_t index) {
  const ValuePath path = members.path(index);
  const Value& state = members.require(index);
  // Checked before the loop below, since the elements are written by index into an array of two. A
  // missing key is reported by require() above instead.
  if (!state.isArray() || state.size() != 2) {
    fail(path, "must be a list of two integers");
  }
  std::array<int, 2> values{};
  state.forEachElement([&](std::size_t element, const Value& value) {
    values[element] = readInt(value, ValuePath(path, element));
  });
  return values;
}

template <typename Value>
std::string readClientName(const Value& value, const ValuePath& path) {
  if (!value.isString() || value.string().empty()) {
    fail(path, "must be a client's name (a non-empty string)");
  }
  return std::string(value.string());
}

// One of a sensor's L, a or b lists, each value encoded with `encode`, whose
// range `range` says.
template <typename Value>
std::vector<std::uint16_t> readEncodedList(const Value& value,
                                           const ValuePath& path,
                                           std::optional<std::uint16_t> (*encode)(double),
                                           std::string (*range)()) {
  requireArray(value, path);
  std::vector<std::uint16_t> numbers;
  numbers.reserve(value.size());
  value.forEachElement([&](std::size_t index, const Value& element) {
    if (!element.isNumber()) {
      fail(ValuePath(path, index), "must be a number");
    }
    // The encoder gives no number for a value outside its range. `range` is called only then, to
    // word the message.
    const auto number = encode(element.number());
    if (!number) {
      fail(ValuePath(path, index), element.text() + " is out of range (" + range() + ")");
    }
    numbers.push_back(*number);
  });
  return numbers;
}

// The readers address members by their place in such a table, so reordering one means changing the
// indices in its readers. This one serves both the measured lists of readSensor and the deviations
// of readDeviation.
constexpr KeyNames<3> kSensorKeys{"L", "a", "b"};

template <typename Value>
SensorNumbers readSensor(const Value& sensor, const ValuePath& path) {
  requireObject(sensor, path);
  const Members members(sensor, path, kSensorKeys);
  // Braces evaluate from left to right, so with several bad lists the first in the order L, a, b
  // is reported.
  SensorNumbers numbers{
      readEncodedList(members.require(0), members.path(0), encodeLightness, lightnessRange),
      readEncodedList(members.require(1), members.path(1), encodeChroma, chromaRange),
      readEncodedList(members.require(2), members.path(2), encodeChroma, chromaRange)};
  // Each value needs all three components. Lists of 3, 3 and 2 values are refused with "(3, 3,
  // 2)", while three empty lists pass. Different sensors are not compared, so their lengths may
  // differ.
  if (numbers.a.size() != numbers.lightness.size() ||
      numbers.b.size() != numbers.lightness.size()) {
    fail(path, "L, a and b must have the same number of values (" +
                   std::to_string(numbers.lightness.size()) + ", " +
                   std::to_string(numbers.a.size()) + ", " + std::to_string(numbers.b.size()) +
                   ")");
  }
  return numbers;
}

constexpr KeyNames<4> kIlsKeys{"invalid", "first", "last", "sensors"};

template <typename Value>
StepAction readIls(const Value& body, const ValuePath& path) {
  const Members members(body, path, kIlsKeys);
  IlsStep step;
  step.invalid = readOptionalBool(members, 0);
  step.first = readOptionalBool(members, 1);
  step.last = readOptionalBool(members, 2);
  const Value* sensors = members.find(3);
  // Leaving out the sensors is allowed only for an invalid measurement, and step.sensors then
  // stays unset, which differs from four sensors with empty lists. An invalid step may still give
  // sensors, and they are checked like others.
  if (sensors == nullptr) {
    if (!step.invalid) {
      fail(path, "needs \"sensors\" unless \"invalid\" is true");
    }
    return step;
  }
  const ValuePath sensorsPath = members.path(3);
  if (!sensors->isArray() || sensors->size() != 4) {
    fail(sensorsPath, "must be a list of four sensors");
  }
  // The array must exist before the loop assigns into it by index; the size check above keeps the
  // index below four.
  step.sensors.emplace();
  sensors->forEachElement([&](std::size_t index, const Value& sensor) {
    (*step.sensors)[index] = readSensor(sensor, ValuePath(sensorsPath, index));
  });
  return step;
}

constexpr KeyNames<2> kBytesKeys{"bytes", "length"};

template <typename Value>
Field readBytesField(const Value& value, const ValuePath& path) {
  const Members members(value, path, kBytesKeys);
  const Value& hex = members.require(0);
  // A value that is not a string and a string that does not parse as hex end in the same message.
  const auto bytes = hex.isString() ? parseHex(hex.string()) : std::nullopt;
  if (!bytes) {
    fail(members.path(0), "must be a string of hex digits, two per byte");
  }
  qor::platform::tolvik::Message::Bytes field{*bytes, std::nullopt};
  // The reported length is not compared with the bytes: "0a0b" with length 5 gives two bytes that
  // claim to be five. Left out, it stays unset.
  if (const Value* length = members.find(1)) {
    field.reportedLength = readInt(*length, members.path(1));
  }
  return field;
}

// The JSON type alone picks the kind of field. Naming the type in the constructor keeps true a
// bool and 1 an int, with no conversion between them. Null gives a default-made Field, and
// whatever matches no branch, such as a string or a list, reaches the fail at the end.
template <typename Value>
Field readField(const Value& value, const ValuePath& path) {
  if (value.isNull()) {
    return Field{};
  }
  if (value.isBool()) {
    return Field{std::in_place_type<bool>, value.boolean()};
  }
  if (value.isInteger()) {
    return Field{std::in_place_type<int>, readInt(value, path)};
  }
  if (value.isObject()) {
    return readBytesField(value, path);
  }
  fail(path, "must be true or false, an integer, null or {\"bytes\": HEX}");
}

constexpr KeyNames<2> kMessageKeys{"id", "fields"};

template <typename Value>
StepAction readMessage(const Value& body, const ValuePath& path) {
  const Members members(body, path, kMessageKeys);
  RawMessageStep step;
  step.message.id = readInt(members.require(0), members.path(0));
  const Value* fields = members.find(1);
  // Only the id is needed; without "fields" the message has none. The id may be any 32-bit
  // integer, as nothing here compares it with known messages.
  if (fields == nullptr) {
    return step;
  }
  const ValuePath fieldsPath = members.path(1);
  requireArray(*fields, fieldsPath);
  step.message.fields.reserve(fields->size());
  fields->forEachElement([&](std::size_t index, const Value& field) {
    step.message.fields.push_back(readField(field, ValuePath(fieldsPath, index)));
  });
  return step;
}

constexpr KeyNames<3> kComponentStateKeys{"component", "state", "reasons"};

template <typename Value>
StepAction readComponentState(const Value& body, const ValuePath& path) {
  const Members members(body, path, kComponentStateKeys);
  ComponentStateStep step;
  step.component = readInt(members.require(0), members.path(0));
  step.state = readState(members, 1);
  step.reasons = readOptionalIntList(members, 2);
  return step;
}

constexpr KeyNames<3> kPrinterStateKeys{"fail", "state", "reasons"};

template <typename Value>
StepAction readPrinterState(const Value& body, const ValuePath& path) {
  const Members members(body, path, kPrinterStateKeys);
  PrinterStateStep step;
  step.fail = readOptionalBool(members, 0);
  if (step.fail) {
    // "fail" is known to be present here, so a count of one means that it stands alone. With
    // "fail" false or left out, "state" is required.
    if (members.count() != 1) {
      fail(path, "with \"fail\": true takes no state or reasons");
    }
    return step;
  }
  step.state = readState(members, 1);
  step.reasons = readOptionalIntList(members, 2);
  return step;
}

// The body is the client's name itself, not an object, so errors carry the path of the step's
// kind.
template <typename Value>
StepAction readSubscribe(const Value& body, const ValuePath& path) {
  return SubscribeStep{readClientName(body, path)};
}

template <typename Value>
StepAction readUnsubscribe(const Value& body, const ValuePath& path) {
  return UnsubscribeStep{readClientName(body, path)};
}

// A component left out is 0, so {"a": 0.5} reads as 0, 0.5, 0.
template <typename Value>
double readDeviationComponent(const Members<Value, 3>& members, std::size_t index) {
  const Value* value = members.find(index);
  if (value != nullptr && !value->isNumber()) {
    fail(members.path(index), "must be a number");
  }
  return value == nullptr ? 0.0 : value->number();
}

template <typename Value>
LabValue readDeviation(const Value& sensor, const ValuePath& path) {
  if (!sensor.isObject()) {
    fail(path, "must be an object {\"L\": dL, \"a\": da, \"b\": db}");
  }
  const Members members(sensor, path, kSensorKeys);
  return {readDeviationComponent(members, 0), readDeviationComponent(members, 1),
          readDeviationComponent(members, 2)};
}

constexpr KeyNames<3> kChartKeys{"file", "patches_per_message", "sensors"};

// A chart step names its chart file, which the chart loader reads once the
// step is checked, relative to the scenario's folder.
template <typename Value>
StepAction readChart(const Value& body, const ValuePath& path) {
  const Members members(body, path, kChartKeys);
  ChartStep step;
  // find() rather than require(), so that a missing name, one that is not a string and an empty
  // one share one message.
  const Value* file = members.find(0);
  if (file == nullptr || !file->isString() || file->string().empty()) {
    fail(members.path(0), "must name the chart file (a non-empty string)");
  }
  // The file is opened by its name as a C string, which would end there.
  if (file->string().find('\0') != std::string_view::npos) {
    fail(members.path(0), "a file name cannot hold a NUL character");
  }
  step.file = std::string(file->string());
  if (const Value* count = members.find(1)) {
    const auto number = count->isInteger() ? count->integer() : std::nullopt;
    // An integer too large for 32 bits has no number and is refused here like any other size not
    // in kMessageSizes. Without the key, ChartStep's own default stands.
    if (!number ||
        std::find(kMessageSizes.begin(), kMessageSizes.end(), *number) == kMessageSizes.end()) {
      fail(members.path(1), "must be 16, 19 or 23, the patches of a message that the engine sends");
    }
    step.patchesPerMessage = *number;
  }
  if (const Value* sensors = members.find(2)) {
    // The upper limit keeps the index below within step.deviations. A shorter list is allowed:
    // sensors past its end keep the values that ChartStep starts with.
    if (!sensors->isArray() || sensors->size() > kSensorCount) {
      fail(members.path(2), "must be a list of at most four sensor deviations");
    }
    const ValuePath sensorsPath = members.path(2);
    sensors->forEachElement([&](std::size_t index, const Value& sensor) {
      step.deviations[index] = readDeviation(sensor, ValuePath(sensorsPath, index));
    });
  }
  return step;
}

// One row for each kind of step. `bodyIsObject` makes readStep check the body before calling
// `read`; the readers marked true go straight to Members and rely on that, so a new kind with an
// object body must set it.
template <typename Value>
struct StepKind {
  std::string_view name;
  StepAction (*read)(const Value& body, const ValuePath& path);
  bool bodyIsObject;
};

// The order of the rows is also the order in which error messages list the known steps.
template <typename Value>
constexpr StepKind<Value> kStepKinds[] = {
    {"ils", readIls<Value>, true},
    {"message", readMessage<Value>, true},
    {"component_state", readComponentState<Value>, true},
    {"printer_state", readPrinterState<Value>, true},
    {"subscribe", readSubscribe<Value>, false},
    {"unsubscribe", readUnsubscribe<Value>, false},
    {kChartStepName, readChart<Value>, true},
};

// The names do not depend on the value type, so either instance of the table would give the same
// text.
std::string stepKindNames() {
  std::string names;
  for (const auto& kind : kStepKinds<NlohmannValue>) {
    names += (names.empty() ? "" : ", ") + std::string(kind.name);
  }
  return names;
}

// The null path stands for the line as a whole, as no key has been accepted yet.
[[noreturn]] void failNotOneKey() {
  fail(nullptr, "a step is an object with one key, the step's kind (" + stepKindNames() + ")");
}

}  // namespace

template <typename Value>
StepAction readStep(const Value& step, bool chartSteps) {
  if (!step.isObject()) {
    failNotOneKey();
  }
  // Holds the first member while the rest are visited, so a repeated key and a second, different
  // key get their own messages. The key is kept as a view, so its text must stay valid after the
  // visit.
  std::optional<std::pair<std::string_view, Value>> only;
  step.forEachMember([&](std::string_view key, const Value& body) {
    if (!only) {
      only.emplace(key, body);
    } else if (key == only->first) {
      fail(nullptr, "duplicate key " + jsonQuoted(key));
    } else {
      failNotOneKey();
    }
  });
  // Reached with nothing stored only for an empty object.
  if (!only) {
    failNotOneKey();
  }
  const auto& [name, body] = *only;
  for (const auto& kind : kStepKinds<Value>) {
    if (name == kind.name) {
      const ValuePath path(kind.name);
      if (kind.bodyIsObject) {
        requireObject(body, path);
      }
      // Comes after the object check, so without chart support {"chart": 3} is still reported as
      // not being an object.
      if (kind.name == kChartStepName && !chartSteps) {
        fail(path, "this build of zelk-host has no colour support (Little CMS)");
      }
      return kind.read(body, path);
    }
  }
  fail(nullptr, "unknown step " + jsonQuoted(name) + " (known steps: " + stepKindNames() + ")");
}

// The template's body is in this source file, so other files can link only to the instances made
// here. A further value type needs its own line.
template StepAction readStep(const NlohmannValue& step, bool chartSteps);
#if ZELK_HOST_HAS_SIMDJSON
template StepAction readStep(const SimdjsonValue& step, bool chartSteps);
#endif

}  // namespace zelk::host
