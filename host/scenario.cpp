#include "scenario.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "encoding.h"
#include "json_values.h"
#include "line_reader.h"
#include "step_codec.h"

namespace zelk::host {
namespace {

using Field = qor::platform::tolvik::Message::Field;

// What is wrong with the line being read; thrown from any depth of the step
// and caught per line, so that one message describes each bad line.
class LineError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `text` in double quotes, escaped as in JSON, so that a message stays on one
// line whatever the scenario holds.
std::string jsonQuoted(std::string_view text) {
  return nlohmann::json(std::string(text))
      .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Where a value sits in the step, such as ils.sensors[0].L[3]. Kept as a
// chain of frames on the reading thread's stack and written out only for a
// message, so that checking a good line builds no text.
class Path {
 public:
  explicit Path(std::string_view root) : mKey(root) {}
  Path(const Path& parent, std::string_view key) : mParent(&parent), mKey(key) {}
  Path(const Path& parent, std::size_t index) : mParent(&parent), mIndex(index) {}

  std::string text() const {
    std::string prefix = mParent == nullptr ? std::string() : mParent->text();
    if (mIndex) {
      return prefix + "[" + std::to_string(*mIndex) + "]";
    }
    return prefix + (mParent == nullptr ? "" : ".") + std::string(mKey);
  }

 private:
  const Path* mParent = nullptr;
  std::string_view mKey;
  std::optional<std::size_t> mIndex;
};

[[noreturn]] void fail(const Path& path, const std::string& problem) {
  throw LineError(path.text() + ": " + problem);
}

template <typename Value>
void requireObject(const Value& value, const Path& path) {
  if (!value.isObject()) {
    fail(path, "must be an object");
  }
}

template <typename Value>
void requireArray(const Value& value, const Path& path) {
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
  Members(const Value& object, const Path& path, const KeyNames<N>& keys)
      : mPath(path), mKeys(keys) {
    object.forEachMember([this](std::string_view key, const Value& value) {
      std::size_t index = 0;
      while (index < N && mKeys[index] != key) {
        ++index;
      }
      if (index == N) {
        fail(mPath, "unknown key " + jsonQuoted(key));
      }
      if (mValues[index]) {
        fail(mPath, "duplicate key " + jsonQuoted(key));
      }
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
  Path path(std::size_t index) const { return Path(mPath, mKeys[index]); }
  std::size_t count() const { return mCount; }

 private:
  const Path& mPath;
  const KeyNames<N>& mKeys;
  std::array<std::optional<Value>, N> mValues;
  std::size_t mCount = 0;
};

template <typename Value>
bool readBool(const Value& value, const Path& path) {
  if (!value.isBool()) {
    fail(path, "must be true or false");
  }
  return value.boolean();
}

template <typename Value, std::size_t N>
bool readOptionalBool(const Members<Value, N>& members, std::size_t index) {
  const Value* member = members.find(index);
  return member != nullptr && readBool(*member, members.path(index));
}

template <typename Value>
int readInt(const Value& value, const Path& path) {
  if (!value.isInteger()) {
    fail(path, "must be an integer");
  }
  const auto number = value.integer();
  if (!number) {
    fail(path, value.text() + " is out of range (a 32-bit integer)");
  }
  return *number;
}

template <typename Value>
std::vector<int> readIntList(const Value& value, const Path& path) {
  requireArray(value, path);
  std::vector<int> numbers;
  numbers.reserve(value.size());
  value.forEachElement([&](std::size_t index, const Value& element) {
    numbers.push_back(readInt(element, Path(path, index)));
  });
  return numbers;
}

template <typename Value, std::size_t N>
std::vector<int> readOptionalIntList(const Members<Value, N>& members, std::size_t index) {
  const Value* member = members.find(index);
  return member == nullptr ? std::vector<int>{} : readIntList(*member, members.path(index));
}

template <typename Value, std::size_t N>
std::array<int, 2> readState(const Members<Value, N>& members, std::size_t index) {
  const Path path = members.path(index);
  const Value& state = members.require(index);
  if (!state.isArray() || state.size() != 2) {
    fail(path, "must be a list of two integers");
  }
  std::array<int, 2> values{};
  state.forEachElement([&](std::size_t element, const Value& value) {
    values[element] = readInt(value, Path(path, element));
  });
  return values;
}

template <typename Value>
std::string readClientName(const Value& value, const Path& path) {
  if (!value.isString() || value.string().empty()) {
    fail(path, "must be a client's name (a non-empty string)");
  }
  return std::string(value.string());
}

// One of a sensor's L, a or b lists, each value encoded with `encode`.
template <typename Value>
std::vector<std::uint16_t> readEncodedList(const Value& value,
                                           const Path& path,
                                           std::optional<std::uint16_t> (*encode)(double),
                                           std::string_view range) {
  requireArray(value, path);
  std::vector<std::uint16_t> numbers;
  numbers.reserve(value.size());
  value.forEachElement([&](std::size_t index, const Value& element) {
    if (!element.isNumber()) {
      fail(Path(path, index), "must be a number");
    }
    const auto number = encode(element.number());
    if (!number) {
      fail(Path(path, index), element.text() + " is out of range (" + std::string(range) + ")");
    }
    numbers.push_back(*number);
  });
  return numbers;
}

constexpr KeyNames<3> kSensorKeys{"L", "a", "b"};

template <typename Value>
SensorNumbers readSensor(const Value& sensor, const Path& path) {
  requireObject(sensor, path);
  const Members members(sensor, path, kSensorKeys);
  constexpr std::string_view kLightnessRange = "0 to 655.35";
  constexpr std::string_view kChromaRange = "-127 to 528.35";
  SensorNumbers numbers{
      readEncodedList(members.require(0), members.path(0), encodeLightness, kLightnessRange),
      readEncodedList(members.require(1), members.path(1), encodeChroma, kChromaRange),
      readEncodedList(members.require(2), members.path(2), encodeChroma, kChromaRange)};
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
StepAction readIls(const Value& body, const Path& path) {
  const Members members(body, path, kIlsKeys);
  IlsStep step;
  step.invalid = readOptionalBool(members, 0);
  step.first = readOptionalBool(members, 1);
  step.last = readOptionalBool(members, 2);
  const Value* sensors = members.find(3);
  if (sensors == nullptr) {
    if (!step.invalid) {
      fail(path, "needs \"sensors\" unless \"invalid\" is true");
    }
    return step;
  }
  const Path sensorsPath = members.path(3);
  if (!sensors->isArray() || sensors->size() != 4) {
    fail(sensorsPath, "must be a list of four sensors");
  }
  step.sensors.emplace();
  sensors->forEachElement([&](std::size_t index, const Value& sensor) {
    (*step.sensors)[index] = readSensor(sensor, Path(sensorsPath, index));
  });
  return step;
}

constexpr KeyNames<2> kBytesKeys{"bytes", "length"};

template <typename Value>
Field readBytesField(const Value& value, const Path& path) {
  const Members members(value, path, kBytesKeys);
  const Value& hex = members.require(0);
  const auto bytes = hex.isString() ? parseHex(hex.string()) : std::nullopt;
  if (!bytes) {
    fail(members.path(0), "must be a string of hex digits, two per byte");
  }
  qor::platform::tolvik::Message::Bytes field{*bytes, std::nullopt};
  if (const Value* length = members.find(1)) {
    field.reportedLength = readInt(*length, members.path(1));
  }
  return field;
}

template <typename Value>
Field readField(const Value& value, const Path& path) {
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
StepAction readMessage(const Value& body, const Path& path) {
  const Members members(body, path, kMessageKeys);
  RawMessageStep step;
  step.message.id = readInt(members.require(0), members.path(0));
  const Value* fields = members.find(1);
  if (fields == nullptr) {
    return step;
  }
  const Path fieldsPath = members.path(1);
  requireArray(*fields, fieldsPath);
  step.message.fields.reserve(fields->size());
  fields->forEachElement([&](std::size_t index, const Value& field) {
    step.message.fields.push_back(readField(field, Path(fieldsPath, index)));
  });
  return step;
}

constexpr KeyNames<3> kComponentStateKeys{"component", "state", "reasons"};

template <typename Value>
StepAction readComponentState(const Value& body, const Path& path) {
  const Members members(body, path, kComponentStateKeys);
  ComponentStateStep step;
  step.component = readInt(members.require(0), members.path(0));
  step.state = readState(members, 1);
  step.reasons = readOptionalIntList(members, 2);
  return step;
}

constexpr KeyNames<3> kPrinterStateKeys{"fail", "state", "reasons"};

template <typename Value>
StepAction readPrinterState(const Value& body, const Path& path) {
  const Members members(body, path, kPrinterStateKeys);
  PrinterStateStep step;
  step.fail = readOptionalBool(members, 0);
  if (step.fail) {
    if (members.count() != 1) {
      fail(path, "with \"fail\": true takes no state or reasons");
    }
    return step;
  }
  step.state = readState(members, 1);
  step.reasons = readOptionalIntList(members, 2);
  return step;
}

template <typename Value>
StepAction readSubscribe(const Value& body, const Path& path) {
  return SubscribeStep{readClientName(body, path)};
}

template <typename Value>
StepAction readUnsubscribe(const Value& body, const Path& path) {
  return UnsubscribeStep{readClientName(body, path)};
}

template <typename Value>
double readDeviationComponent(const Members<Value, 3>& members, std::size_t index) {
  const Value* value = members.find(index);
  if (value != nullptr && !value->isNumber()) {
    fail(members.path(index), "must be a number");
  }
  return value == nullptr ? 0.0 : value->number();
}

template <typename Value>
colour::LabValue readDeviation(const Value& sensor, const Path& path) {
  if (!sensor.isObject()) {
    fail(path, "must be an object {\"L\": dL, \"a\": da, \"b\": db}");
  }
  const Members members(sensor, path, kSensorKeys);
  return {readDeviationComponent(members, 0), readDeviationComponent(members, 1),
          readDeviationComponent(members, 2)};
}

constexpr KeyNames<3> kChartKeys{"file", "patches_per_message", "sensors"};

// A chart step names its chart file; the chart is read later, before the
// run, relative to the scenario's folder.
template <typename Value>
StepAction readChart(const Value& body, const Path& path) {
  if (!ZELK_HOST_COLOUR) {
    fail(path, "this build of zelk-host has no colour support (Little CMS)");
  }
  const Members members(body, path, kChartKeys);
  colour::ChartStep step;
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
    if (!number || *number < 1 || *number > colour::kMaxPatchesPerMessage) {
      fail(members.path(1),
           "must be an integer from 1 to " + std::to_string(colour::kMaxPatchesPerMessage));
    }
    step.patchesPerMessage = *number;
  }
  if (const Value* sensors = members.find(2)) {
    if (!sensors->isArray() || sensors->size() > colour::kSensorCount) {
      fail(members.path(2), "must be a list of at most four sensor deviations");
    }
    const Path sensorsPath = members.path(2);
    sensors->forEachElement([&](std::size_t index, const Value& sensor) {
      step.deviations[index] = readDeviation(sensor, Path(sensorsPath, index));
    });
  }
  return step;
}

template <typename Value>
struct StepKind {
  std::string_view name;
  StepAction (*read)(const Value& body, const Path& path);
  bool bodyIsObject;
};

template <typename Value>
constexpr StepKind<Value> kStepKinds[] = {
    {"ils", readIls<Value>, true},
    {"message", readMessage<Value>, true},
    {"component_state", readComponentState<Value>, true},
    {"printer_state", readPrinterState<Value>, true},
    {"subscribe", readSubscribe<Value>, false},
    {"unsubscribe", readUnsubscribe<Value>, false},
    {"chart", readChart<Value>, true},
};

std::string stepKindNames() {
  std::string names;
  for (const auto& kind : kStepKinds<NlohmannValue>) {
    names += (names.empty() ? "" : ", ") + std::string(kind.name);
  }
  return names;
}

// The step that a parsed line holds: an object with one member, whose key
// names the step's kind.
[[noreturn]] void failNotOneKey() {
  throw LineError("a step is an object with one key, the step's kind (" + stepKindNames() + ")");
}

template <typename Value>
StepAction readStep(const Value& step) {
  if (!step.isObject()) {
    failNotOneKey();
  }
  std::optional<std::pair<std::string_view, Value>> only;
  step.forEachMember([&](std::string_view key, const Value& body) {
    if (!only) {
      only.emplace(key, body);
    } else if (key == only->first) {
      throw LineError("duplicate key " + jsonQuoted(key));
    } else {
      failNotOneKey();
    }
  });
  if (!only) {
    failNotOneKey();
  }
  const auto& [name, body] = *only;
  for (const auto& kind : kStepKinds<Value>) {
    if (name == kind.name) {
      const Path path(kind.name);
      if (kind.bodyIsObject) {
        requireObject(body, path);
      }
      return kind.read(body, path);
    }
  }
  throw LineError("unknown step " + jsonQuoted(name) + " (known steps: " + stepKindNames() + ")");
}

// Parses lines with nlohmann-json. The library keeps the last of duplicate
// keys only, so duplicates are caught while parsing: each open object or
// list keeps its keys or its element count, which also give the path for
// the message, the same as the step's checks give. Owned by the scenario
// checker and used on its thread, one line at a time.
class NlohmannLineParser {
 public:
  StepAction read(std::string_view line) {
    mOpen.clear();
    nlohmann::json document;
    try {
      document = nlohmann::json::parse(line, [this](int, Event event, nlohmann::json& parsed) {
        track(event, parsed);
        return true;
      });
    } catch (
        const nlohmann::json::exception& error) {  // a syntax error, or a number beyond a double
      // The library's text starts with its own error code in brackets.
      const std::string text = error.what();
      const auto end = text.find("] ");
      throw LineError("not valid JSON: " +
                      (end == std::string::npos ? text : text.substr(end + 2)));
    }
    return readStep(NlohmannValue(document));
  }

 private:
  using Event = nlohmann::json::parse_event_t;

  // An object or list being parsed.
  struct Container {
    bool isObject = false;
    std::unordered_set<std::string> keys;
    std::string key;           // the key of the member being parsed
    std::size_t elements = 0;  // the elements of a list parsed so far
  };

  void track(Event event, const nlohmann::json& parsed) {
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        mOpen.push_back({event == Event::object_start, {}, {}, 0});
        break;
      case Event::key:
        addKey(parsed.get<std::string>());
        break;
      case Event::object_end:
      case Event::array_end:
        mOpen.pop_back();
        countElement();
        break;
      case Event::value:
        countElement();
        break;
    }
  }

  // Duplicates are refused in steps only; anything else is refused whole.
  void addKey(const std::string& key) {
    Container& object = mOpen.back();
    if (mOpen.front().isObject && !object.keys.insert(key).second) {
      throw LineError(path() + "duplicate key " + jsonQuoted(key));
    }
    object.key = key;
  }

  void countElement() {
    if (!mOpen.empty() && !mOpen.back().isObject) {
      ++mOpen.back().elements;
    }
  }

  // "PATH: " of the innermost object, as Path writes it; empty at the top.
  std::string path() const {
    if (mOpen.size() < 2) {
      return "";
    }
    std::string text = mOpen.front().key;
    for (std::size_t i = 1; i + 1 < mOpen.size(); ++i) {
      const Container& container = mOpen[i];
      text +=
          container.isObject ? "." + container.key : "[" + std::to_string(container.elements) + "]";
    }
    return text + ": ";
  }

  std::vector<Container> mOpen;
};

#if ZELK_HOST_HAS_SIMDJSON
// Parses lines with simdjson, many times faster than nlohmann-json. A line
// that simdjson refuses is parsed again by nlohmann-json, whose messages say
// where in the line the fault is, and which reads some numbers that simdjson
// refuses (integers beyond 64 bits, read as doubles). Owned by the scenario
// checker and used on its thread, one line at a time.
class SimdjsonLineParser {
 public:
  StepAction read(std::string_view line) {
    simdjson::dom::element document;
    if (mParser.parse(line.data(), line.size()).get(document) != simdjson::SUCCESS) {
      return mFallback.read(line);
    }
    const SimdjsonValue step(document);
    if (step.isObject()) {
      refuseDuplicateKeys(step, nullptr);
    }
    return readStep(step);
  }

 private:
  // simdjson keeps every member, duplicates too. They are refused before the
  // step is checked, the first in the line first, as nlohmann-json's parse
  // refuses them, so that both parsers report the same.
  static void refuseDuplicateKeys(const SimdjsonValue& value, const Path* path) {
    if (value.isArray()) {
      value.forEachElement([path](std::size_t index, const SimdjsonValue& element) {
        const Path elementPath(*path, index);
        refuseDuplicateKeys(element, &elementPath);
      });
    } else if (value.isObject()) {
      std::unordered_set<std::string_view> keys;
      value.forEachMember([&](std::string_view key, const SimdjsonValue& member) {
        if (!keys.insert(key).second) {
          throw LineError((path ? path->text() + ": " : "") + "duplicate key " + jsonQuoted(key));
        }
        const Path memberPath = path ? Path(*path, key) : Path(key);
        refuseDuplicateKeys(member, &memberPath);
      });
    }
  }

  simdjson::dom::parser mParser;
  NlohmannLineParser mFallback;
};
using FastLineParser = SimdjsonLineParser;
#else
using FastLineParser = NlohmannLineParser;
#endif

bool isBlank(std::string_view line) {
  return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

// Checks a scenario line by line and keeps its steps while every line is
// good. Made by parseScenario or readScenario for one reading and used on
// that thread only.
class ScenarioChecker {
 public:
  ScenarioChecker(std::string_view sourceName, const ReadOptions& options)
      : mSourceName(sourceName), mOptions(options) {}

  // Reads the next line; false when reading must stop.
  bool addLine(std::string_view line) {
    ++mLineNumber;
    if (line.size() > mOptions.maxLineBytes) {
      addTooLongError();
      return false;
    }
    if (isBlank(line)) {
      return true;
    }
    try {
      const StepAction action =
          mOptions.parser == JsonParser::kNlohmann ? mNlohmann.read(line) : mFast.read(line);
      if (mScenario.errors.empty()) {
        mScenario.steps.push_back({mLineNumber, action});
      }
    } catch (const LineError& error) {
      mScenario.steps.clear();
      addError(error.what());
    }
    if (mScenario.errors.size() == kMaxReportedErrors) {
      addError("stopped after " + std::to_string(kMaxReportedErrors) +
               " bad lines; the rest is not read");
      return false;
    }
    return true;
  }

  // The line after the last one read is longer than allowed.
  void lineTooLong() {
    ++mLineNumber;
    addTooLongError();
  }

  void readFailed(int error) { mScenario.readError = std::strerror(error); }

  ParsedScenario finish() {
    if (!mScenario.ok()) {
      mScenario.steps.clear();
    }
    return std::move(mScenario);
  }

 private:
  void addTooLongError() {
    addError("line longer than " + std::to_string(mOptions.maxLineBytes) + " bytes");
  }

  void addError(const std::string& what) {
    mScenario.errors.push_back(std::string(mSourceName) + ":" + std::to_string(mLineNumber) + ": " +
                               what);
  }

  std::string_view mSourceName;
  ReadOptions mOptions;
  NlohmannLineParser mNlohmann;
  FastLineParser mFast;
  ParsedScenario mScenario;
  int mLineNumber = 0;
};

}  // namespace

Step Scenario::Iterator::operator*() const {
  return mScenario->at(mIndex);
}

void Scenario::push_back(const Step& step) {
  constexpr std::size_t kBlockBytes = 1024 * 1024;
  mRecord.clear();
  appendStepRecord(step, mRecord, mChartPlays);
  if (mBlocks.empty() || mBlocks.back().capacity() - mBlocks.back().size() < mRecord.size()) {
    mBlocks.emplace_back().reserve(std::max(kBlockBytes, mRecord.size()));
  }
  std::vector<std::uint8_t>& block = mBlocks.back();
  mPlaces.push_back({mBlocks.size() - 1, block.size()});
  block.insert(block.end(), mRecord.begin(), mRecord.end());
}

void Scenario::clear() {
  mBlocks = {};
  mPlaces = {};
  mRecord = {};
  mChartPlays = {};
}

void Scenario::setChartPlay(std::size_t chart, std::shared_ptr<const colour::ChartPlay> play) {
  mChartPlays.at(chart) = std::move(play);
}

Step Scenario::at(std::size_t index) const {
  const Place& place = mPlaces.at(index);
  return decodeStepRecord(mBlocks[place.block], place.offset, mChartPlays);
}

bool hasJsonParser(JsonParser parser) {
  return parser == JsonParser::kNlohmann || ZELK_HOST_HAS_SIMDJSON;
}

ParsedScenario parseScenario(std::string_view text,
                             std::string_view sourceName,
                             const ReadOptions& options) {
  ScenarioChecker checker(sourceName, options);
  bool reading = true;
  while (reading && !text.empty()) {
    const auto end = text.find('\n');
    reading = checker.addLine(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return checker.finish();
}

ParsedScenario readScenario(std::FILE* file,
                            std::string_view sourceName,
                            const ReadOptions& options) {
  ScenarioChecker checker(sourceName, options);
  LineReader reader(file, options.maxLineBytes);
  std::string_view line;
  for (;;) {
    switch (reader.next(line)) {
      case LineReader::Status::kLine:
        if (!checker.addLine(line)) {
          return checker.finish();
        }
        break;
      case LineReader::Status::kTooLong:
        checker.lineTooLong();
        return checker.finish();
      case LineReader::Status::kError:
        checker.readFailed(reader.error());
        return checker.finish();
      case LineReader::Status::kEnd:
        return checker.finish();
    }
  }
}

}  // namespace zelk::host
