/*
 * Turns JSON text into a tolerance set in one descent from the root, where the first problem found
 * throws a SetError that carries its place. parseToleranceSet is the boundary: it turns these
 * exceptions and the JSON library's own into an error Status. Objects pass through onlyKeys before
 * their members are looked up, so the later steps can rely on having an object with known keys.
 * Limits from the criteria and from the agreement end up in one list of criteria, one entry per
 * limit.
 */
#include "host/colour/tolerances.h"

#include <array>
#include <cmath>
#include <set>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/colour/whole_file.h"
#include "host/control_escape.h"

namespace zelk::host::colour {
namespace {

using nlohmann::json;

// What is wrong with the set, at its place: thrown while it is read.
class SetError : public std::runtime_error {
 public:
  SetError(const std::string& place, const std::string& problem)
      : std::runtime_error(place + ": " + problem) {}
};

// The two arrays run in parallel: addLimits uses one index for both, so a new measure needs its
// entry at the same position in each, and its key in the onlyKeys lists.
constexpr std::array<const char*, 3> kMeasureKeys{"mean", "peak", "p95"};
constexpr std::array<Measure, 3> kMeasures{Measure::kMean, Measure::kPeak, Measure::kP95};

// Refusing unknown keys means that a misspelt "paek" is reported instead of leaving a limit
// silently unchecked.
void onlyKeys(const json& object,
              const std::string& place,
              std::initializer_list<std::string_view> keys) {
  if (!object.is_object()) {
    throw SetError(place, "must be an object");
  }
  for (const auto& [key, value] : object.items()) {
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) {
      throw SetError(place, "the key \"" + escapeControlCharacters(key) + "\" is not known");
    }
  }
}

double limit(const json& value, const std::string& place) {
  // The type test must come first: get<double>() on a string throws the library's own exception,
  // which would be reported as text that is not JSON.
  if (!value.is_number() || !std::isfinite(value.get<double>()) || value.get<double>() < 0) {
    throw SetError(place, "must be a finite number of at least 0");
  }
  return value.get<double>();
}

// The criteria of one object's limits, each like `model`.
void addLimits(const json& object,
               const std::string& place,
               Criterion model,
               std::vector<Criterion>& criteria) {
  // `model` is a copy that keeps its sensors and group while measure and limit change, so {"mean":
  // 2, "peak": 5} appends two criteria. They follow the order of kMeasureKeys, not that of the
  // file.
  bool any = false;
  for (std::size_t index = 0; index < kMeasureKeys.size(); ++index) {
    if (object.contains(kMeasureKeys[index])) {
      model.measure = kMeasures[index];
      model.limit = limit(object[kMeasureKeys[index]], place + "." + kMeasureKeys[index]);
      criteria.push_back(model);
      any = true;
    }
  }
  if (!any) {
    throw SetError(place, "must limit the mean, peak or p95");
  }
}

std::array<bool, kSensorCount> sensorsOf(const json& sensors, const std::string& place) {
  std::array<bool, kSensorCount> chosen{};
  if (!sensors.is_array() || sensors.empty()) {
    throw SetError(place, "must be a list of sensors, 1 to 4");
  }
  for (std::size_t index = 0; index < sensors.size(); ++index) {
    const json& sensor = sensors[index];
    // A number written as 2.0 is refused, as it is not stored as an integer. The range test also
    // protects the index below.
    if (!sensor.is_number_integer() || sensor.get<std::int64_t>() < 1 ||
        sensor.get<std::int64_t>() > kSensorCount) {
      throw SetError(place + "[" + std::to_string(index) + "]", "must be a sensor, 1 to 4");
    }
    // Sensors count from 1 in the file and from 0 in the array. Naming one twice changes nothing:
    // [2, 2] chooses the same as [2].
    chosen[sensor.get<std::size_t>() - 1] = true;
  }
  return chosen;
}

Criterion modelOf(const json& entry, const std::string& place) {
  onlyKeys(entry, place, {"sensors", "group", "mean", "peak", "p95"});
  // Keys that are left out keep the defaults of Criterion.
  Criterion model;
  if (entry.contains("sensors")) {
    model.sensors = sensorsOf(entry["sensors"], place + ".sensors");
  }
  if (entry.contains("group")) {
    const json& group = entry["group"];
    // A value that is not a string becomes nothing here, so it gets the same message as an unknown
    // name.
    const auto known = group.is_string() ? groupOfName(group.get<std::string>()) : std::nullopt;
    if (!known) {
      throw SetError(place + ".group", "must be one of all, paper white, solids, greys");
    }
    model.group = *known;
  }
  return model;
}

ToleranceSet setOf(const json& root) {
  onlyKeys(root, "the set", {"name", "delta_e", "criteria", "agreement"});
  ToleranceSet set;
  if (root.contains("name")) {
    if (!root["name"].is_string()) {
      throw SetError("name", "must be a string");
    }
    set.tolerances.name = root["name"].get<std::string>();
  }
  if (root.contains("delta_e")) {
    const json& formula = root["delta_e"];
    // The formula stays empty only when the key is absent; a key with an unknown value is an
    // error.
    set.formula = formula.is_string() ? deltaEOfOption(formula.get<std::string>()) : std::nullopt;
    if (!set.formula) {
      throw SetError("delta_e", "must be \"2000\", \"94\", \"76\" or \"cmc\"");
    }
  }
  if (root.contains("criteria")) {
    const json& criteria = root["criteria"];
    if (!criteria.is_array()) {
      throw SetError("criteria", "must be a list of criteria");
    }
    for (std::size_t index = 0; index < criteria.size(); ++index) {
      const std::string place = "criteria[" + std::to_string(index) + "]";
      // modelOf is evaluated as an argument, so its onlyKeys check has passed before addLimits
      // looks for limits in the entry.
      addLimits(criteria[index], place, modelOf(criteria[index], place), set.tolerances.criteria);
    }
  }
  if (root.contains("agreement")) {
    onlyKeys(root["agreement"], "agreement", {"mean", "peak", "p95"});
    Criterion model;
    model.agreement = true;
    addLimits(root["agreement"], "agreement", model, set.tolerances.criteria);
  }
  // Reached with neither key given, or with an empty "criteria" list and no "agreement".
  if (set.tolerances.criteria.empty()) {
    throw SetError("the set", "has no criterion");
  }
  return set;
}

}  // namespace

Result<ToleranceSet> parseToleranceSet(std::string_view text) {
  // The library keeps the last of duplicate keys only: each open object
  // keeps its keys, so that a second one is refused.
  std::vector<std::set<std::string>> open;
  // One set per open object lets "mean" occur in two criteria but not twice in one. A key event
  // comes only inside an object, so back() has a set to use. Returning true keeps the parsed
  // value.
  const auto duplicates = [&open](int, json::parse_event_t event, json& parsed) {
    if (event == json::parse_event_t::object_start) {
      open.emplace_back();
    } else if (event == json::parse_event_t::object_end) {
      open.pop_back();
    } else if (event == json::parse_event_t::key && !open.back().insert(parsed).second) {
      throw SetError("the set",
                     "the key " + escapeControlCharacters(parsed.dump()) + " is given twice");
    }
    return true;
  };
  try {
    // A SetError thrown by the callback passes through the parser to the handler below, since it
    // is not one of the library's exceptions.
    return setOf(json::parse(text, duplicates));
  } catch (const json::exception& error) {
    return Status::Error(std::string("is not JSON: ") + error.what());
  } catch (const SetError& error) {
    return Status::Error(error.what());
  }
}

Result<ToleranceSet> readToleranceSet(const std::filesystem::path& file, const std::string& name) {
  const auto text = readWholeFile(file, name, kLongestToleranceFile);
  if (!text.ok()) {
    return text.status();
  }
  auto set = parseToleranceSet(text.value());
  if (!set.ok()) {
    // Escaped here because parseToleranceSet hands on the library's message as it stands.
    return Status::Error(name + ": " + escapeControlCharacters(set.status().message()));
  }
  return set;
}

}  // namespace zelk::host::colour
