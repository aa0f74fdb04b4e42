// The command line's sensor models: --sensor-noise, --sensor-gain,
// --sensor-drift, --seed and --measured.
#ifndef ZELK_HOST_COLOUR_SENSOR_OPTIONS_H_
#define ZELK_HOST_COLOUR_SENSOR_OPTIONS_H_

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <CLI/CLI.hpp>

#include "host/colour/chart_play.h"
#include "host/colour/measured_file.h"
#include "host/colour/sensor_model.h"
#include "host/status.h"

namespace zelk::host::colour {

// The values that a per-sensor option gives one sensor: the first one, or
// all three.
using SensorValues = std::array<double, 3>;

// The sensor and the `count` (1 or 3) values of "S:v" or "S:v1,v2,v3";
// nothing unless S is 1 to 4 and every value a finite number (and not
// negative, with `nonNegative`).
std::optional<std::pair<int, SensorValues>> readSensorValues(std::string_view text,
                                                             std::size_t count,
                                                             bool nonNegative);

// The sensor model options of a run: registered on the command line, which
// checks each value as it is parsed (a bad value, or a sensor given twice
// for one option, is a parse error naming the option), then made into the
// model that every chart job of the run is played with. Used on the
// program's main thread; owned by the colour workflow.
class SensorOptions {
 public:
  // Registers the options on `app`, which has --chart already: --measured
  // needs it.
  void addOptions(CLI::App& app);

  // What the options add to the help.
  static std::string help();

  // Reads the --measured file, when one is given; the error says why it
  // cannot serve.
  Status readMeasurements();

  // A model for the chart jobs of one run, from its first job on, with the
  // measurements that readMeasurements read.
  ReadingsModel readings() const;

  // What makes such models, each from the first job on, for the scenario's
  // loader; it holds copies of the options and the measurements.
  ReadingsModels models() const;

 private:
  SensorModels mModels;
  std::string mMeasuredFile;
  std::shared_ptr<const Measurements> mMeasurements;
};

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_SENSOR_OPTIONS_H_
