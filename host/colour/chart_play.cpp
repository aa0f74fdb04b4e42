#include "host/colour/chart_play.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <stdexcept>

#include "host/colour/chart_error.h"
#include "host/colour/chart_file.h"
#include "host/control_escape.h"
#include "host/encoding.h"
#include "host/number_text.h"

namespace zelk::host::colour {
namespace {

using Encoder = std::optional<std::uint16_t> (*)(double);

void append(std::vector<std::uint16_t>& numbers,
            double value,
            Encoder encode,
            const char* component,
            std::string (*range)(),
            const std::string& where) {
  const auto number = encode(value);
  if (!number) {
    throw ChartError(where + ": " + component + " " + twoDecimals(value) +
                     " is out of the encodable range (" + range() + ")");
  }
  numbers.push_back(*number);
}

void appendPatch(SensorNumbers& sensor, const LabValue& value, const std::string& where) {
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
                  "patch " + chart.patchName(index) + ", sensor " + std::to_string(sensor + 1));
    }
  }
  return message;
}

std::filesystem::path resolve(const std::string& file, const std::filesystem::path& folder) {
  const std::filesystem::path path(file);
  return path.is_absolute() ? path : folder / path;
}

// The play of the chart that `read` reads; a ChartError becomes the step's
// error, with the chart's outside text (its name, SAMPLE_IDs, what Little
// CMS quotes of it) escaped, so that it stays one whole line.
template <typename Read>
Result<std::shared_ptr<const ChartPlay>> play(const ChartStep& step,
                                              Read read,
                                              const ReadingsModel& readings = {}) {
  try {
    auto chart = std::make_shared<const Chart>(read());
    const auto values = readings ? std::optional(readings(*chart, step)) : std::nullopt;
    return std::make_shared<const ChartPlay>(
        planPlay(std::move(chart), step, values ? &*values : nullptr));
  } catch (const ChartError& error) {
    return Status::Error(escapeControlCharacters(error.what()));
  }
}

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
      step, [&] { return readChartFile(resolve(step.file, scenarioFolder), step.file); }, readings);
}

Result<std::shared_ptr<const ChartPlay>> loadChartText(const ChartStep& step,
                                                       std::string_view text) {
  return play(step, [&] { return parseChart(text, step.file); });
}

ChartLoader chartLoader(std::filesystem::path scenarioFolder, ReadingsModel readings) {
  return [folder = std::move(scenarioFolder), readings = std::move(readings)](
             const ChartStep& step) { return loadChart(step, folder, readings); };
}

}  // namespace zelk::host::colour
