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

void appendPatch(SensorNumbers& sensor,
                 const Patch& patch,
                 const LabValue& deviation,
                 const std::string& where) {
  append(sensor.lightness, patch.lab.lightness + deviation.lightness, encodeLightness, "L*",
         lightnessRange, where);
  append(sensor.a, patch.lab.a + deviation.a, encodeChroma, "a*", chromaRange, where);
  append(sensor.b, patch.lab.b + deviation.b, encodeChroma, "b*", chromaRange, where);
}

IlsStep message(const Chart& chart, const ChartStep& step, std::size_t begin, std::size_t end) {
  IlsStep message;
  message.first = begin == 0;
  message.last = end == chart.patches.size();
  message.sensors.emplace();
  for (std::size_t index = begin; index < end; ++index) {
    const Patch& patch = chart.patches[index];
    for (int sensor = 0; sensor < kSensorCount; ++sensor) {
      appendPatch((*message.sensors)[sensor], patch, step.deviations[sensor],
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
Result<std::shared_ptr<const ChartPlay>> play(const ChartStep& step, Read read) {
  try {
    auto chart = std::make_shared<const Chart>(read());
    auto messages = planMessages(*chart, step);
    return std::make_shared<const ChartPlay>(ChartPlay{std::move(chart), std::move(messages)});
  } catch (const ChartError& error) {
    return Status::Error(escapeControlCharacters(error.what()));
  }
}

}  // namespace

std::vector<IlsStep> planMessages(const Chart& chart, const ChartStep& step) {
  const auto perMessage = static_cast<std::size_t>(std::max(step.patchesPerMessage, 1));
  std::vector<IlsStep> messages;
  for (std::size_t begin = 0; begin < chart.patches.size(); begin += perMessage) {
    messages.push_back(
        message(chart, step, begin, std::min(begin + perMessage, chart.patches.size())));
  }
  return messages;
}

Result<std::shared_ptr<const ChartPlay>> loadChart(const ChartStep& step,
                                                   const std::filesystem::path& scenarioFolder) {
  return play(step, [&] { return readChartFile(resolve(step.file, scenarioFolder), step.file); });
}

Result<std::shared_ptr<const ChartPlay>> loadChartText(const ChartStep& step,
                                                       std::string_view text) {
  return play(step, [&] { return parseChart(text, step.file); });
}

ChartLoader chartLoader(std::filesystem::path scenarioFolder) {
  return [folder = std::move(scenarioFolder)](const ChartStep& step) {
    return loadChart(step, folder);
  };
}

}  // namespace zelk::host::colour
