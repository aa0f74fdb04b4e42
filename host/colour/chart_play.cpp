#include "host/colour/chart_play.h"

#include <algorithm>
#include <cstdio>
#include <optional>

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

IlsStep message(const Chart& chart,
                const ChartStep& step,
                const SensorReadings* readings,
                std::size_t begin,
                std::size_t end) {
  IlsStep message;
  message.first = begin == 0;
  message.last = end == chart.patches.size();
  message.sensors.emplace();
  for (std::size_t index = begin; index < end; ++index) {
    const Patch& patch = chart.patches[index];
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      appendPatch((*message.sensors)[sensor], reported(chart, step, readings, index, sensor),
                  "patch " + patch.id + ", sensor " + std::to_string(sensor + 1));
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
    auto messages = planMessages(*chart, step, values ? &*values : nullptr);
    return std::make_shared<const ChartPlay>(ChartPlay{std::move(chart), std::move(messages)});
  } catch (const ChartError& error) {
    return Status::Error(escapeControlCharacters(error.what()));
  }
}

}  // namespace

std::vector<IlsStep> planMessages(const Chart& chart,
                                  const ChartStep& step,
                                  const SensorReadings* readings) {
  const auto perMessage = static_cast<std::size_t>(std::max(step.patchesPerMessage, 1));
  std::vector<IlsStep> messages;
  for (std::size_t begin = 0; begin < chart.patches.size(); begin += perMessage) {
    messages.push_back(
        message(chart, step, readings, begin, std::min(begin + perMessage, chart.patches.size())));
  }
  return messages;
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
