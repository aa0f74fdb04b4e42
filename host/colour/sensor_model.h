// Models of how the four sensors err, played job after job as the charts of
// a run are loaded: beside the chart step's offset, a chroma gain, a drift
// that grows with each job and seeded Gaussian noise; and, in place of the
// chart's values, a measurement file's.
#ifndef ZELK_HOST_COLOUR_SENSOR_MODEL_H_
#define ZELK_HOST_COLOUR_SENSOR_MODEL_H_

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "host/chart.h"
#include "host/colour/chart_play.h"
#include "host/colour/gaussian_noise.h"
#include "host/colour/measured_file.h"
#include "host/scenario.h"

namespace zelk::host::colour {

// How one sensor errs beyond its offset; a value. No noise, a gain of 1 and
// no drift make a sensor that reports what it measures plus its offset.
struct SensorModel {
  double noise = 0.0;  // the standard deviation of what is added to each of L*, a* and b*
  double gain = 1.0;   // what a* and b* are multiplied by: the chroma scaled, the hue kept
  LabValue drift;      // what the sensor moves by with each job
};

// The seed of the noise when none is given.
inline constexpr std::uint64_t kDefaultSeed = 1;

// The models of the four sensors and the seed of their noise; a value.
struct SensorModels {
  std::array<SensorModel, kSensorCount> sensors{};
  std::uint64_t seed = kDefaultSeed;
};

// What the sensors report, job after job. For job n (the n-th chart loaded,
// from 1) sensor s reports, for a patch whose value is L*, a*, b* (the
// chart's, or the measurement's that matches the patch):
//   L* + offset + n x drift + noise,  gain x a* + offset + n x drift + noise,
//   and b* as a*,
// the offset being the chart step's deviation for s, each noise term an
// independent draw of s's stream (GaussianNoise with the seed and stream s)
// times s's standard deviation, drawn patch after patch in chart order, L*
// then a* then b*, and only for a sensor with noise. Each sensor has a
// stream of its own, so that one sensor's model leaves another's values as
// they are. Made for one run and called by the thread that reads its
// scenario, job after job in the order of the run's chart steps; shared by
// the loader that calls it.
class SensorSimulation {
 public:
  // Plays the chart's values, or, with `measurements`, the measured values
  // that match each chart's patches.
  explicit SensorSimulation(const SensorModels& models,
                            std::shared_ptr<const Measurements> measurements = nullptr);

  // The readings of the next job, which plays `chart` as `step` says. Throws
  // ChartError when the measurements do not match the chart.
  SensorReadings nextJob(const Chart& chart, const ChartStep& step);

 private:
  std::vector<LabValue> sensorValues(const std::vector<LabValue>& measured,
                                     int sensor,
                                     const LabValue& offset);

  std::array<SensorModel, kSensorCount> mSensors;
  std::vector<GaussianNoise> mNoise;  // one stream per sensor
  std::shared_ptr<const Measurements> mMeasurements;
  int mJobs = 0;  // how many jobs have been made
};

// The readings model (chart_play.h) that plays `simulation`.
ReadingsModel readingsOf(std::shared_ptr<SensorSimulation> simulation);

}  // namespace zelk::host::colour

#endif  // ZELK_HOST_COLOUR_SENSOR_MODEL_H_
