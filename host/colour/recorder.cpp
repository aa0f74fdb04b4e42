#include "host/colour/recorder.h"

#include <algorithm>
#include <iterator>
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
    RecordedJob& job = jobs.jobs.emplace_back(RecordedJob{client, number, mPlaying, {}, 0});
    if (mPlaying) {
      // A chart job holds one value per patch and sensor: room for no more.
      for (std::vector<Patch>& sensor : job.sensors) {
        sensor.reserve(mPlaying->patches.size());
      }
    }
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

std::vector<RecordedJob> Recorder::takeJobs() {
  qor::platform::support::MutexLock lock(mMutex);
  std::size_t count = 0;
  for (const auto& [client, jobs] : mClients) {
    count += jobs.jobs.size();
  }
  std::vector<RecordedJob> all;
  all.reserve(count);
  for (auto& [client, jobs] : mClients) {
    std::move(jobs.jobs.begin(), jobs.jobs.end(), std::back_inserter(all));
  }
  mClients.clear();
  return all;
}

}  // namespace zelk::host::colour
