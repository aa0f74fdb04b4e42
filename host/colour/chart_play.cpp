#include "host/colour/chart_play.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "host/colour/chart_error.h"
#include "host/colour/chart_file.h"
#include "host/control_escape.h"
#include "host/encoding.h"
#include "host/number_text.h"
#include "platform/support/mutex.h"
#include "platform/support/thread_annotations.h"

namespace zelk::host::colour {
namespace {

using Encoder = std::optional<std::uint16_t> (*)(double);

// What a sensor reports of a patch of a chart: named only in the error of a
// value that cannot be encoded, the text made only then.
struct ValuePlace {
  const Chart& chart;
  std::size_t index;
  int sensor;

  std::string text() const {
    return "patch " + chart.patchName(index) + ", sensor " + std::to_string(sensor + 1);
  }
};

void append(std::vector<std::uint16_t>& numbers,
            double value,
            Encoder encode,
            const char* component,
            std::string (*range)(),
            const ValuePlace& where) {
  const auto number = encode(value);
  if (!number) {
    throw ChartError(where.text() + ": " + component + " " + twoDecimals(value) +
                     " is out of the encodable range (" + range() + ")");
  }
  numbers.push_back(*number);
}

void appendPatch(SensorNumbers& sensor, const LabValue& value, const ValuePlace& where) {
  append(sensor.lightness, value.lightness, encodeLightness, "L*", lightnessRange, where);
  append(sensor.a, value.a, encodeChroma, "a*", chromaRange, where);
  append(sensor.b, value.b, encodeChroma, "b*", chromaRange, where);
}

// What `sensor` reports for the `index`th patch.
LabValue reported(const Chart& chart,
                  const ChartStep& step,
                  const SensorReadings* readings,
                  std::size_t index,
                  int sensor) {
  if (readings != nullptr) {
    return (*readings)[sensor][index];
  }
  const LabValue& value = chart.patches[index].lab;
  const LabValue& deviation = step.deviations[sensor];
  return {value.lightness + deviation.lightness, value.a + deviation.a, value.b + deviation.b};
}

// The message that carries `place`, filled to `size` patches.
IlsStep message(const Chart& chart,
                const ChartStep& step,
                const SensorReadings* readings,
                const ChartMessage& place,
                std::size_t size,
                bool first,
                bool last) {
  IlsStep message;
  message.first = first;
  message.last = last;
  message.sensors.emplace();
  for (auto& sensor : *message.sensors) {
    for (auto* numbers : {&sensor.lightness, &sensor.a, &sensor.b}) {
      numbers->reserve(size);
    }
  }
  for (std::size_t position = 0; position < size; ++position) {
    const std::size_t index = patchAt(place, position);
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      appendPatch((*message.sensors)[sensor], reported(chart, step, readings, index, sensor),
                  {chart, index, sensor});
    }
  }
  return message;
}

std::filesystem::path resolve(const std::string& file, const std::filesystem::path& folder) {
  const std::filesystem::path path(file);
  return path.is_absolute() ? path : folder / path;
}

// The play of the chart that `read` reads, as `plan` plans it; a
// ChartError becomes the step's error, with the chart's outside text (its
// name, SAMPLE_IDs, what Little CMS quotes of it) escaped, so that it stays
// one whole line.
template <typename Read, typename Plan>
Result<std::shared_ptr<const ChartPlay>> play(Read read, Plan plan) {
  try {
    return std::make_shared<const ChartPlay>(plan(read()));
  } catch (const ChartError& error) {
    return Status::Error(escapeControlCharacters(error.what()));
  }
}

// Plans a chart's play with what `readings` (where given) makes of it.
auto planWith(const ChartStep& step, const ReadingsModel& readings) {
  return [&step, &readings](std::shared_ptr<const Chart> chart) {
    const auto values = readings ? std::optional(readings(*chart, step)) : std::nullopt;
    return planPlay(std::move(chart), step, values ? &*values : nullptr);
  };
}

// The charts that a scenario's steps loaded, so that steps of one chart
// share it. Every step reads its file (which may have changed since, or be
// a pipe); a text that an earlier step of the same name read gives that
// step's chart again. Keeps the last kKept. Called by the thread that reads
// the scenario; shared by its chart loader.
class LoadedCharts {
 public:
  std::shared_ptr<const Chart> chart(const std::filesystem::path& file, const std::string& name) {
    std::string text = readWholeFile(file, name);
    const auto same = std::find_if(mCharts.begin(), mCharts.end(), [&](const Loaded& loaded) {
      return loaded.name == name && loaded.text == text;
    });
    if (same != mCharts.end()) {
      return same->chart;
    }
    auto chart = std::make_shared<const Chart>(parseChart(text, name));
    if (mCharts.size() == kKept) {
      mCharts.erase(mCharts.begin());
    }
    mCharts.push_back({name, std::move(text), chart});
    return chart;
  }

 private:
  static constexpr std::size_t kKept = 4;
  struct Loaded {
    std::string name;
    std::string text;
    std::shared_ptr<const Chart> chart;
  };
  std::vector<Loaded> mCharts;
};

// The readings of a scenario's chart jobs made again when they are played:
// a model of its own goes through the jobs in the order they were loaded,
// so that job n gets the readings that the loader checked; a job played
// again, or out of order, starts a new model from the first job. Jobs are
// added by the thread that reads the scenario, played by the runner's;
// shared by the loader and the plays, and mMutex guards the model.
class Replay final : public std::enable_shared_from_this<Replay> {
 public:
  explicit Replay(ReadingsModels models) : mModels(std::move(models)) {}

  // The plan of the next job loaded, which plays `chart` as `step` says.
  std::function<std::vector<IlsStep>()> plan(std::shared_ptr<const Chart> chart,
                                             const ChartStep& step) {
    ChartStep job = step;
    job.play = nullptr;  // the play holds this plan
    qor::platform::support::MutexLock lock(mMutex);
    const std::size_t number = mJobs.size();
    mJobs.push_back({std::move(chart), std::move(job)});
    return [self = shared_from_this(), number] { return self->messages(number); };
  }

 private:
  struct Job {
    std::shared_ptr<const Chart> chart;
    ChartStep step;
  };

  std::vector<IlsStep> messages(std::size_t number) {
    qor::platform::support::MutexLock lock(mMutex);
    const Job& job = mJobs[number];
    if (!mModels) {
      return planPlay(job.chart, job.step).messages;
    }
    if (!mModel || number < mNext) {
      mModel = mModels();
      mNext = 0;
    }
    for (; mNext < number; ++mNext) {
      static_cast<void>(mModel(*mJobs[mNext].chart, mJobs[mNext].step));
    }
    ++mNext;
    const SensorReadings readings = mModel(*job.chart, job.step);
    return planPlay(job.chart, job.step, &readings).messages;
  }

  const ReadingsModels mModels;
  qor::platform::support::Mutex mMutex;
  std::vector<Job> mJobs GUARDED_BY(mMutex);
  ReadingsModel mModel GUARDED_BY(mMutex);
  std::size_t mNext GUARDED_BY(mMutex) = 0;  // the job that mModel makes next
};

// The split of `total` patches into `preferredCount` messages of
// `preferred` and the rest of the two `others` (larger first), as few
// messages as may be; nothing when the rest cannot be split so.
std::optional<std::vector<int>> split(std::size_t total,
                                      int preferred,
                                      std::size_t preferredCount,
                                      const std::array<int, 2>& others) {
  const std::size_t rest = total - preferredCount * static_cast<std::size_t>(preferred);
  const auto larger = static_cast<std::size_t>(others[0]);
  const auto smaller = static_cast<std::size_t>(others[1]);
  for (std::size_t largerCount = rest / larger + 1; largerCount-- > 0;) {
    const std::size_t left = rest - largerCount * larger;
    if (left % smaller == 0) {
      std::vector<int> sizes(preferredCount, preferred);
      sizes.insert(sizes.end(), largerCount, others[0]);
      sizes.insert(sizes.end(), left / smaller, others[1]);
      return sizes;
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<int> messageSizes(std::size_t patches, int preferred) {
  if (std::find(kMessageSizes.begin(), kMessageSizes.end(), preferred) == kMessageSizes.end()) {
    throw std::invalid_argument("a preferred message size that the engine does not send");
  }
  std::array<int, 2> others{};
  std::copy_if(kMessageSizes.rbegin(), kMessageSizes.rend(), others.begin(),
               [preferred](int size) { return size != preferred; });
  for (std::size_t total = std::max<std::size_t>(patches, kMessageSizes.front());; ++total) {
    for (std::size_t count = total / static_cast<std::size_t>(preferred) + 1; count-- > 0;) {
      if (auto sizes = split(total, preferred, count, others)) {
        return *sizes;
      }
    }
  }
}

ChartPlay planPlay(std::shared_ptr<const Chart> chart,
                   const ChartStep& step,
                   const SensorReadings* readings) {
  const std::size_t patches = chart->patches.size();
  const std::vector<int> sizes = messageSizes(patches, step.patchesPerMessage);
  ChartPlay play{std::move(chart), {}, {}};
  play.messages.reserve(sizes.size());
  play.layout.reserve(sizes.size());
  std::size_t first = 0;
  for (std::size_t index = 0; index < sizes.size(); ++index) {
    const auto size = static_cast<std::size_t>(sizes[index]);
    const ChartMessage place{first, std::min(size, patches - first)};
    play.messages.push_back(
        message(*play.chart, step, readings, place, size, index == 0, index + 1 == sizes.size()));
    play.layout.push_back(place);
    first += place.patches;
  }
  return play;
}

Result<std::shared_ptr<const ChartPlay>> loadChart(const ChartStep& step,
                                                   const std::filesystem::path& scenarioFolder,
                                                   const ReadingsModel& readings) {
  return play(
      [&] {
        return std::make_shared<const Chart>(
            readChartFile(resolve(step.file, scenarioFolder), step.file));
      },
      planWith(step, readings));
}

Result<std::shared_ptr<const ChartPlay>> loadChartText(const ChartStep& step,
                                                       std::string_view text) {
  return play([&] { return std::make_shared<const Chart>(parseChart(text, step.file)); },
              planWith(step, {}));
}

ChartLoader chartLoader(std::filesystem::path scenarioFolder, ReadingsModels models) {
  auto charts = std::make_shared<LoadedCharts>();
  auto replay = std::make_shared<Replay>(models);
  ReadingsModel readings = models ? models() : ReadingsModel();
  return [folder = std::move(scenarioFolder), charts = std::move(charts),
          replay = std::move(replay), readings = std::move(readings)](const ChartStep& step) {
    return play([&] { return charts->chart(resolve(step.file, folder), step.file); },
                [&](std::shared_ptr<const Chart> chart) {
                  ChartPlay planned = planWith(step, readings)(chart);
                  planned.messages = std::vector<IlsStep>();  // their memory too
                  planned.plan = replay->plan(std::move(chart), step);
                  return planned;
                });
  };
}

}  // namespace zelk::host::colour
