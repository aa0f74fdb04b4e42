#include "host/colour/recorder.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace zelk::host::colour {
namespace {

// Appends the values of one sensor's list, which the module gives last
// patch first: in a chart job each at the chart patch that its position in
// the message plays, the padding left out; in other jobs each at the next
// position.
void appendSensor(const std::vector<qor::iface::morv::Lab>& values,
                  const ChartMessage* message,
                  std::vector<RecordedValue>& patches) {
  std::size_t position = 0;
  for (auto value = values.rbegin(); value != values.rend(); ++value, ++position) {
    if (message != nullptr && position >= message->patches) {
      break;
    }
    const std::size_t patch = message != nullptr ? message->first + position : patches.size();
    patches.push_back(
        {{value->getL(), value->getA(), value->getB()}, static_cast<std::uint32_t>(patch)});
  }
}

}  // namespace

std::string patchName(const RecordedJob& job, std::uint32_t patch) {
  if (job.chart && patch < job.chart->patches.size()) {
    return job.chart->patchName(patch);
  }
  return std::to_string(std::uint64_t{patch} + 1);
}

RecordedJob& Recorder::currentJob(const std::string& client,
                                  ClientJobs& jobs,
                                  bool first,
                                  const ChartPosition& position,
                                  std::vector<RecordedJob>& ended) {
  if (first || !jobs.jobOpen) {
    if (jobs.jobOpen) {
      endJob(jobs, ended);
    }
    const int number = ++jobs.started;
    std::shared_ptr<const Chart> chart = position.play != nullptr ? position.play->chart : nullptr;
    RecordedJob& job = jobs.jobs.emplace_back(RecordedJob{client, number, std::move(chart), {}, 0});
    if (job.chart) {
      // A chart job holds one value per patch and sensor: room for no more.
      for (std::vector<RecordedValue>& sensor : job.sensors) {
        sensor.reserve(job.chart->patches.size());
      }
    }
    jobs.jobOpen = true;
  }
  return jobs.jobs.back();
}

void Recorder::endJob(ClientJobs& jobs, std::vector<RecordedJob>& ended) {
  jobs.jobOpen = false;
  if (mSink != nullptr) {
    ended.push_back(std::move(jobs.jobs.back()));
    jobs.jobs.pop_back();
  }
}

void Recorder::received(const std::string& client,
                        const qor::iface::morv::ILSMeasurementResult& result,
                        const ChartPosition& position) {
  std::vector<RecordedJob> ended;
  {
    qor::platform::support::MutexLock lock(mMutex);
    ClientJobs& jobs = mClients[client];
    RecordedJob& job =
        currentJob(client, jobs, result.getIsFirstMeasurementOfJob(), position, ended);
    // Values of a chart job that no message of its play places are not kept.
    const ChartMessage* message =
        job.chart && position.play != nullptr && position.play->chart == job.chart
            ? position.chartMessage()
            : nullptr;
    if (!result.getDataIsOk()) {
      ++job.skipped;
    } else if (!job.chart || message != nullptr) {
      for (int sensor = 0; sensor < kSensorCount; ++sensor) {
        appendSensor(result.getSensorData(sensor + 1), message, job.sensors[sensor]);
      }
    }
    if (result.getIsLastMeasurementOfJob()) {
      endJob(jobs, ended);
    }
  }
  for (RecordedJob& job : ended) {
    mSink->jobEnded(std::move(job));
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
