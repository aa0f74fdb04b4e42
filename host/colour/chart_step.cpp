/*
 * Turns the JSON body of a chart step into a ChartStep, checking values before they are stored.
 * readChartStep hands parts of the body to the helpers with a path that grows on the way down, so
 * that an error names the exact spot, such as PATH.sensors[1].a. The first problem throws
 * StepError through fail, so no partly filled step is returned. The chart file is not opened here,
 * and play stays null.
 */
#include "chart_step.h"

#include <algorithm>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zelk::host::colour {
namespace {

using nlohmann::json;

[[noreturn]] void fail(const std::string& path, const std::string& problem) {
  throw StepError(path + ": " + problem);
}

// Fails for any key of `object` that is not in `allowed`, so that a misspelt
// key does not fall back to a default.
template <std::size_t N>
void refuseUnknownKeys(const json& object,
                       const std::string& path,
                       const std::array<std::string_view, N>& allowed) {
  for (const auto& [key, value] : object.items()) {
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) {
      // dump() quotes the key and escapes its control characters for the message.
      fail(path, "unknown key " + json(key).dump());
    }
  }
}

double readDeviationComponent(const json& sensor, const std::string& path, const char* key) {
  const auto found = sensor.find(key);
  // Only a missing key means 0; one given as null is present and is refused below.
  if (found == sensor.end()) {
    return 0.0;
  }
  if (!found->is_number()) {
    fail(path + "." + key, "must be a number");
  }
  return found->get<double>();
}

LabValue readDeviation(const json& sensor, const std::string& path) {
  if (!sensor.is_object()) {
    fail(path, "must be an object {\"L\": dL, \"a\": da, \"b\": db}");
  }
  refuseUnknownKeys(sensor, path, std::array<std::string_view, 3>{"L", "a", "b"});
  return {readDeviationComponent(sensor, path, "L"), readDeviationComponent(sensor, path, "a"),
          readDeviationComponent(sensor, path, "b")};
}

int readPatchesPerMessage(const json& value, const std::string& path) {
  // Compared as 64 bits, so that 4294967297 is refused rather than cut down to 1; 23 passes, 24
  // and 2.0 do not.
  const bool inRange = value.is_number_integer() && value.get<std::int64_t>() >= 1 &&
                       value.get<std::int64_t>() <= kMaxPatchesPerMessage;
  if (!inRange) {
    fail(path, "must be an integer from 1 to " + std::to_string(kMaxPatchesPerMessage));
  }
  return value.get<int>();
}

}  // namespace

ChartStep readChartStep(const nlohmann::json& body, const std::string& path) {
  if (!ZELK_HOST_COLOUR) {
    fail(path, "this build of zelk-host has no colour support (Little CMS)");
  }
  refuseUnknownKeys(body, path,
                    std::array<std::string_view, 3>{"file", "patches_per_message", "sensors"});
  ChartStep step;
  const auto file = body.find("file");
  // The order matters: the iterator is dereferenced only once the key is known to exist, and text
  // is read only from a string.
  if (file == body.end() || !file->is_string() || file->get<std::string>().empty()) {
    fail(path + ".file", "must name the chart file (a non-empty string)");
  }
  step.file = file->get<std::string>();
  if (const auto count = body.find("patches_per_message"); count != body.end()) {
    step.patchesPerMessage = readPatchesPerMessage(*count, path + ".patches_per_message");
  }
  if (const auto sensors = body.find("sensors"); sensors != body.end()) {
    // The size limit also keeps the index into deviations within the array.
    if (!sensors->is_array() || sensors->size() > kSensorCount) {
      fail(path + ".sensors", "must be a list of at most four sensor deviations");
    }
    for (std::size_t i = 0; i < sensors->size(); ++i) {
      // The place in the list picks the sensor: two entries set deviations[0] and deviations[1]
      // and leave the rest at their defaults.
      step.deviations[i] =
          readDeviation((*sensors)[i], path + ".sensors[" + std::to_string(i) + "]");
    }
  }
  return step;
}

}  // namespace zelk::host::colour
