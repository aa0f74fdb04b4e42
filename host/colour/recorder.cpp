#include "host/colour/recorder.h"

#include <utility>

namespace zelk::host::colour {
namespace {

// The SAMPLE_ID of the `index`th patch (from 0) of a job.
std::string patchId(const Chart* chart, std::size_t index) {
  if (chart != nullptr && index < chart->patches.size()) {
    return chart->patches[index].id;
  }
  return std::to_string(index + 1);
}

}  // namespace

void Recorder::chartStarts(std::shared_ptr<const Chart> chart) {
  qor::platform::support::MutexLock lock(mMutex);
  mPlaying = std::move(chart);
}

void Recorder::chartEnds() {
  qor::platform::support::MutexLock lock(mMutex);
  mPlaying.reset();
}

RecordedJob& Recorder::currentJob(const std::string& client, ClientJobs& jobs, bool first) {
  if (first || !jobs.jobOpen) {
    const int number = static_cast<int>(jobs.jobs.size()) + 1;
    jobs.jobs.push_back(RecordedJob{client, number, mPlaying, {}, 0});
    jobs.jobOpen = true;
  }
  return jobs.jobs.back();
}

void Recorder::received(const std::string& client,
                        const qor::iface::morv::ILSMeasurementResult& result) {
  qor::platform::support::MutexLock lock(mMutex);
  ClientJobs& jobs = mClients[client];
  RecordedJob& job = currentJob(client, jobs, result.getIsFirstMeasurementOfJob());
  if (!result.getDataIsOk()) {
    ++job.skipped;
  } else {
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      const auto& values = result.getSensorData(sensor + 1);
      std::vector<Patch>& patches = job.sensors[sensor];
      for (auto value = values.rbegin(); value != values.rend(); ++value) {
        patches.push_back({patchId(job.chart.get(), patches.size()),
                           {value->getL(), value->getA(), value->getB()}});
      }
    }
  }
  if (result.getIsLastMeasurementOfJob()) {
    jobs.jobOpen = false;
  }
}

std::vector<RecordedJob> Recorder::jobs() const {
  qor::platform::support::MutexLock lock(mMutex);
  std::vector<RecordedJob> all;
  for (const auto& [client, jobs] : mClients) {
    all.insert(all.end(), jobs.jobs.begin(), jobs.jobs.end());
  }
  return all;
}

}  // namespace zelk::host::colour
