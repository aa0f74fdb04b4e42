/*
 * Turns the values of a chart's patches, or the measurements matched to them, into what each
 * sensor reports, one nextJob() call per job. The job count and the noise streams carry over
 * between calls, so the same values come out again only when the same charts are played in the
 * same order from a new simulation.
 */
#include "host/colour/sensor_model.h"

#include <utility>

namespace zelk::host::colour {
namespace {

std::vector<LabValue> chartValues(const Chart& chart) {
  std::vector<LabValue> values;
  values.reserve(chart.patches.size());
  for (const Patch& patch : chart.patches) {
    values.push_back(patch.lab);
  }
  return values;
}

}  // namespace

SensorSimulation::SensorSimulation(const SensorModels& models,
                                   std::shared_ptr<const Measurements> measurements)
    : mSensors(models.sensors), mMeasurements(std::move(measurements)) {
  mNoise.reserve(kSensorCount);
  for (std::uint32_t sensor = 1; sensor <= kSensorCount; ++sensor) {
    // Streams are numbered from 1 but stored from 0: mNoise[0] draws from stream 1.
    mNoise.emplace_back(models.seed, sensor);
  }
}

SensorReadings SensorSimulation::nextJob(const Chart& chart, const ChartStep& step) {
  const std::vector<LabValue> measured =
      mMeasurements ? matchMeasurements(*mMeasurements, chart) : chartValues(chart);
  // Counted after the matching, so a chart that throws uses up no job, and before the readings, so
  // the first job already drifts once.
  ++mJobs;
  SensorReadings readings;
  for (int sensor = 0; sensor < kSensorCount; ++sensor) {
    readings[sensor] = sensorValues(measured, sensor, step.deviations[sensor]);
  }
  return readings;
}

std::vector<LabValue> SensorSimulation::sensorValues(const std::vector<LabValue>& measured,
                                                     int sensor,
                                                     const LabValue& offset) {
  const SensorModel& model = mSensors[sensor];
  const double jobs = mJobs;
  const LabValue shift{offset.lightness + jobs * model.drift.lightness,
                       offset.a + jobs * model.drift.a, offset.b + jobs * model.drift.b};
  // A reference, because the draws must advance the stored stream; a copy would repeat the same
  // noise in every job.
  GaussianNoise& noise = mNoise[sensor];
  std::vector<LabValue> values;
  values.reserve(measured.size());
  for (const LabValue& value : measured) {
    // The gain scales the measured value and not the shift: a* 20 with gain 1.1 and shift 1 gives
    // 23, not 23.1.
    LabValue& reported = values.emplace_back(LabValue{value.lightness + shift.lightness,
                                                      model.gain * value.a + shift.a,
                                                      model.gain * value.b + shift.b});
    if (model.noise > 0.0) {
      reported.lightness += model.noise * noise.next();
      reported.a += model.noise * noise.next();
      reported.b += model.noise * noise.next();
    }
  }
  return values;
}

ReadingsModel readingsOf(std::shared_ptr<SensorSimulation> simulation) {
  return [simulation = std::move(simulation)](const Chart& chart, const ChartStep& step) {
    return simulation->nextJob(chart, step);
  };
}

}  // namespace zelk::host::colour
