/*
 * Reads the sensor options from the command line and builds from them the models that play a run.
 * Parsing fills the sensor models and the seed but only notes the measurement file's path;
 * readMeasurements() then loads the file. It has to run before models() or readings(), which
 * capture the measurements as they are at that moment.
 */
#include "host/colour/sensor_options.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "host/colour/chart_error.h"
#include "host/control_escape.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

using Values = SensorValues;

// An option that gives one sensor's values, "S:v" or "S:v1,v2,v3".
struct SensorOption {
  const char* name;
  const char* form;
  const char* condition;  // what the values must be, for the message
  std::size_t count;      // how many values
  // Applies to each value of the option; drift leaves it false because a sensor may move either
  // way.
  bool nonNegative;
  // A plain function pointer, so the table's lambdas can capture nothing and the table can be
  // constexpr.
  void (*apply)(SensorModel& model, const Values& values);
  const char* help;
};

constexpr SensorOption kSensorOptions[] = {
    {"--sensor-noise", "S:SIGMA", "SIGMA a finite number of 0 or more", 1, true,
     [](SensorModel& model, const Values& values) { model.noise = values[0]; },
     "Sensor S (1 to 4) adds Gaussian noise of standard deviation SIGMA to each of "
     "L*, a* and b* of every patch (seeded by --seed); repeatable"},
    {"--sensor-gain", "S:FACTOR", "FACTOR a finite number of 0 or more", 1, true,
     [](SensorModel& model, const Values& values) { model.gain = values[0]; },
     "Sensor S reports a* and b* multiplied by FACTOR (the chroma scaled, the hue "
     "kept), before its offset; repeatable"},
    {"--sensor-drift", "S:dL,da,db", "dL, da and db finite numbers", 3, false,
     [](SensorModel& model, const Values& values) {
       model.drift = {values[0], values[1], values[2]};
     },
     "Sensor S moves by this with each job played from a chart: job n adds n "
     "times it; repeatable"},
};

constexpr char kHelp[] = R"(

Sensor models apply to every job played from a chart: in job n (the n-th chart step,
from 1) sensor S reports, for a patch of L* a* b*,
  L* + dL + n x drift + noise,   FACTOR x a* + da + n x drift + noise,   b* as a*
with dL, da, db its offset (--sensor-offset, a chart step's "sensors"), FACTOR its
--sensor-gain, drift its --sensor-drift and each noise term a Gaussian draw of standard
deviation --sensor-noise, the same for the same --seed. --measured FILE plays FILE's
values in place of the chart's, matched to --chart's patches by SAMPLE_ID (by
SAMPLE_LOC when FILE has none or repeats one); the chart stays the reference.)";

// Sets each sensor that `texts` give; throws CLI::ValidationError for a bad
// value or a sensor given twice.
void apply(const SensorOption& option,
           const std::vector<std::string>& texts,
           SensorModels& models) {
  // Lives for one call, so a repeat is found among the texts of one option; the same sensor may
  // still have a noise, a gain and a drift.
  std::array<bool, kSensorCount> given{};
  for (const std::string& text : texts) {
    const auto parsed = readSensorValues(text, option.count, option.nonNegative);
    if (!parsed) {
      throw CLI::ValidationError(std::string(option.name) + " " + text + ": must be " +
                                 option.form + " with S from 1 to 4 and " + option.condition);
    }
    const auto [sensor, values] = *parsed;
    if (given[sensor - 1]) {
      throw CLI::ValidationError(std::string(option.name) + " " + text + ": sensor " +
                                 std::to_string(sensor) + " is given twice");
    }
    // Sensors are numbered from 1 in the text and from 0 in the arrays. Texts are applied as they
    // are read, so those before a bad one have already changed `models` when it throws.
    given[sensor - 1] = true;
    option.apply(models.sensors[sensor - 1], values);
  }
}

// A seed of 0 to 2^64-1 in decimal digits; throws CLI::ValidationError
// otherwise (CLI11 itself would take -1 as 2^64-1, and 2^64 as well).
std::uint64_t parseSeed(const std::string& text) {
  std::uint64_t seed = 0;
  // For an unsigned type from_chars takes no minus sign and reports overflow as an error. It stops
  // quietly at the first character that is no digit, so the check of `end` is what refuses "12x".
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seed);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) {
    throw CLI::ValidationError("--seed " + text + ": must be a whole number from 0 to " +
                               std::to_string(std::numeric_limits<std::uint64_t>::max()));
  }
  return seed;
}

}  // namespace

// The caller keeps `count` within what SensorValues holds; places beyond `count` stay zero.
std::optional<std::pair<int, SensorValues>> readSensorValues(std::string_view text,
                                                             std::size_t count,
                                                             bool nonNegative) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  const auto sensor = readNumber(text.substr(0, colon));
  // The number is read as floating point, so the comparison with its floor refuses "2.5:1" and
  // also a NaN, which passes both range checks. What is left converts exactly to int.
  if (!sensor || *sensor < 1 || *sensor > kSensorCount || *sensor != std::floor(*sensor)) {
    return std::nullopt;
  }
  SensorValues values{};
  std::string_view rest = text.substr(colon + 1);
  for (std::size_t index = 0; index < count; ++index) {
    // A comma is looked for only while more values are due, so the last value takes all the
    // remaining text. With a count of 3, "2:1,-0.5,3" yields 1, -0.5 and 3, while "2:1,2" fails at
    // its second value, where a comma is still needed.
    const auto comma = index + 1 < count ? rest.find(',') : std::string_view::npos;
    const auto value = readNumber(rest.substr(0, comma));
    if (!value || !std::isfinite(*value) || (nonNegative && *value < 0) ||
        (comma == std::string_view::npos && index + 1 < count)) {
      return std::nullopt;
    }
    values[index] = *value;
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
  }
  return std::pair{static_cast<int>(*sensor), values};
}

void SensorOptions::addOptions(CLI::App& app) {
  for (const SensorOption& option : kSensorOptions) {
    // The callback keeps `this`, so this object must stay in place until the app has parsed. The
    // reference to `option` stays good because the table is static. Without extra arguments each
    // use of the option takes one text, and another sensor needs the option again.
    app.add_option_function<std::vector<std::string>>(
           option.name,
           [this, &option](const std::vector<std::string>& texts) {
             apply(option, texts, mModels);
           },
           option.help)
        ->type_name(option.form)
        ->allow_extra_args(false);
  }
  // Taken as text so that parseSeed() decides what is a valid seed, not CLI11's own conversion.
  app.add_option_function<std::string>(
         "--seed", [this](const std::string& text) { mModels.seed = parseSeed(text); },
         "The seed of the sensors' noise, 0 to 2^64-1 (default " + std::to_string(kDefaultSeed) +
             "): the same seed, the same records")
      ->type_name("N");
  // needs() looks "--chart" up by name, so that option must be added to the app before this method
  // is called.
  app.add_option("--measured", mMeasuredFile,
                 "Play this measurement file (CGATS with SAMPLE_ID or SAMPLE_LOC and LAB_L LAB_A "
                 "LAB_B, such as a record) as what the sensors measure of --chart's patches, "
                 "verified against --chart")
      ->type_name("FILE")
      ->needs("--chart");
}

std::string SensorOptions::help() {
  return kHelp;
}

Status SensorOptions::readMeasurements() {
  // With no file given the measurements stay null, which makes the simulation play the chart's own
  // values.
  if (mMeasuredFile.empty()) {
    return {};
  }
  try {
    mMeasurements =
        std::make_shared<const Measurements>(readMeasurementFile(mMeasuredFile, mMeasuredFile));
  } catch (const ChartError& error) {
    // The message can quote the path or the file's text, so control characters are escaped before
    // it reaches a terminal. Only a ChartError becomes a Status; other exceptions pass through.
    return Status::Error("--measured: " + escapeControlCharacters(error.what()));
  }
  return {};
}

// Each call starts a new simulation, with its job count at zero and its noise at the start of the
// streams.
ReadingsModel SensorOptions::readings() const {
  return models()();
}

ReadingsModels SensorOptions::models() const {
  // Captures copies, so the factory outlives this object and ignores later changes to it; the
  // measurements themselves are shared, not copied. Each call of the factory makes a simulation of
  // its own, so two runs with the same seed do not advance each other's noise or drift.
  return [models = mModels, measurements = mMeasurements] {
    return readingsOf(std::make_shared<SensorSimulation>(models, measurements));
  };
}

}  // namespace zelk::host::colour
